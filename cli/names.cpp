/*
 * Text is scanned left to right, one UTF-8 character per step, with Utf8CharacterLength judging
 * the bytes at each position. ShownName asks NeedsQuoting whether a name may pass unchanged, and
 * hands it to QuotedWord if not. Both scanners test for control characters on their own, so a
 * change to what counts as unprintable has to be made in both.
 */
#include "names.h"

namespace cli {
namespace {

// U+0080 to U+009F are encoded as C2 80 to C2 9F. The length must come from Utf8CharacterLength,
// which makes reading at + 1 safe to do.
bool IsC1Control(std::string_view text, size_t at, size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kNamed[] = "abtnvfr";  // the escapes of the bytes 7 to 13
  out += '\\';
  if (c >= 7 && c <= 13) {
    out += kNamed[c - 7];
  } else if (c == '\\' || c == '\'') {
    out += static_cast<char>(c);
  } else {
    // Always three digits, so a digit that follows in the name cannot be taken for part of the
    // escape: 0x1B gives 0, 3, 3.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  }
}

bool NeedsQuoting(std::string_view name) {
  // Only a leading quote matters here; a backslash or a later quote alone leaves the name
  // unquoted.
  if (!name.empty() && name[0] == '\'') return true;
  for (size_t i = 0; i < name.size();) {
    const size_t length = Utf8CharacterLength(name, i);
    if (length == 0 || IsC1Control(name, i, length)) return true;
    const auto c = static_cast<unsigned char>(name[i]);
    if (length == 1 && (c < 0x20 || c == 0x7F)) return true;
    i += length;
  }
  return false;
}

}  // namespace

// The caller must keep at below text.size().
size_t Utf8CharacterLength(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  // 0x80 to 0xBF only continue a character, and C0 and C1 could only begin overlong forms, so all
  // of them give 0.
  const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (length == 0 || c >= 0xF5 || at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  if (length == 3 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0)))
    return 0;  // overlong, or a surrogate
  if (length == 4 && ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90)))
    return 0;  // overlong, or past U+10FFFF
  return length;
}

std::string QuotedWord(std::string_view word) {
  std::string out = "'";
  for (size_t i = 0; i < word.size();) {
    const size_t length = Utf8CharacterLength(word, i);
    const auto c = static_cast<unsigned char>(word[i]);
    if (length == 0 || IsC1Control(word, i, length)) {
      // Each byte of it, so that nothing of it reaches the terminal raw.
      const size_t bytes = length == 0 ? 1 : length;
      // U+0085, the bytes C2 85, becomes \302\205.
      for (size_t k = 0; k < bytes; ++k) AppendEscape(out, static_cast<unsigned char>(word[i + k]));
      i += bytes;
    } else if (length == 1 && (c < 0x20 || c == 0x7F || c == '\\' || c == '\'')) {
      AppendEscape(out, c);
      ++i;
    } else {
      out.append(word, i, length);
      i += length;
    }
  }
  return out + "'";
}

std::string ShownName(std::string_view name) {
  return NeedsQuoting(name) ? QuotedWord(name) : std::string(name);
}

}  // namespace cli
