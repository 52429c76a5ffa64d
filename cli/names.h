// How the tool shows a name it was given (a file, a folder, a word of the
// command line) in its messages, its -t and -v lines, the -l table and the
// lines of sum: a name is any bytes but NUL and may hold escape sequences
// or line ends, which a terminal would act on and which could forge a
// line of their own. Such a name is shown quoted, every byte of it
// visible, and every other name as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// The name as it is when it holds only printable characters (UTF-8
// included) and does not begin with a single quote. Otherwise between
// single quotes, with each control character (below 32, DEL, and the C1
// controls U+0080 to U+009F), each byte that is not part of a UTF-8
// character, each backslash and each single quote written as an escape:
// \a \b \t \n \v \f \r \\ \' and three octal digits (\033) for the rest.
// So 'x\033]0;t\a' shows the name x, ESC, ]0;t, BEL; and a name shown
// unquoted never begins with a quote.
std::string ShownName(std::string_view name);

// Always between single quotes, escaped as above: a word quoted in a
// message ("unknown option '--x'").
std::string QuotedWord(std::string_view word);

// The length of the UTF-8 character that starts at text[at]: 1 to 4, or 0
// when the bytes there are not one (a stray continuation byte, an overlong
// form, a surrogate, past U+10FFFF, cut short by the end).
size_t Utf8CharacterLength(std::string_view text, size_t at);

}  // namespace cli
