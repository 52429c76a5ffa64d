// info and sum: what a packed file's header says, and file checksums.
#include <squeeze/api.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "crc_kernel.h"
#include "files.h"
#include "names.h"

namespace cli {
namespace {

// The checksum arguments that the library uses for every packed file.
constexpr uint32_t kPackedChecksumSeed = 0xFFFFFFFFu;

struct TInfoRow {
  std::string Name;
  std::optional<uint64_t> Size;  // nothing when the header cannot tell
  uint32_t Values;
  uint32_t FillBits;
  uint32_t Checksum;
  uint64_t PackedSize;  // the bytes of the packed file, as far as the input holds them
};

std::string Hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t length = Utf8CharacterLength(text, i); length != 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

// What the header read of `input` failing means, in the words unpacking
// would use: too short, not a packed file, or cut inside its table.
std::string DescribeHeaderFailure(const squeeze_status& status, const TInput& input, int sink) {
  // Only a regular file can be gone over again; for a pipe the status alone must do.
  if (status.error != kErrorEndsInsideHeader || !S_ISREG(input.Info.st_mode))
    return DescribeStatus(status);
  // Goes back to the first byte and lets the library unpack into sink, only to learn whether it
  // calls the file too short. Any other result, or a failed lseek, leads to the words for a cut
  // header.
  if (lseek(input.Fd, 0, SEEK_SET) == 0 &&
      squeeze_unpack_fd(sink, input.Fd, nullptr) == SQUEEZE_UNPACK_TOO_SHORT)
    return DescribeUnpackResult(SQUEEZE_UNPACK_TOO_SHORT);
  return DescribeCutHeader(input.Fd);
}

// For a header read from `offset` of a regular file that ended inside it:
// whether unpacking finds the same, rather than bytes too few for one.
bool IsCutHeader(const TInput& input, uint64_t offset, int sink) {
  squeeze_status status{};
  return S_ISREG(input.Info.st_mode) &&
         lseek(input.Fd, static_cast<off_t>(offset), SEEK_SET) >= 0 &&
         squeeze_unpack_next_fd(sink, input.Fd, nullptr, &status) < 0 &&
         status.error == kErrorEndsInsideHeader;
}

// Moves `fd` on by up to `count` bytes: a regular file by its position,
// within the `left` bytes it holds, anything else by reading them. Gives
// how many it passed: fewer at its end.
uint64_t StepOver(int fd, bool regular, uint64_t count, uint64_t left) {
  if (regular) {
    const uint64_t step = std::min(count, left);
    return lseek(fd, static_cast<off_t>(step), SEEK_CUR) < 0 ? 0 : step;
  }
  std::vector<char> block(1 << 16);
  uint64_t passed = 0;
  while (passed < count) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), count - passed));
    const ssize_t n = read(fd, block.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    passed += static_cast<uint64_t>(n);
  }
  return passed;
}

// What one header read of a stream of packed files found.
struct THeaderRead {
  bool Read = false;  // else status tells why not
  squeeze_status Status{};
  squeeze_header Header{};
  uint64_t Length = 0;  // of the whole packed file; 0 where the input had no byte left
};

// Why a header read at `at` gives no row, or nothing when it gives one.
// After a packed file what is not another is damage; the first is told as
// unpacking tells a lone one.
TProblem NoRow(const THeaderRead& r, bool first, const TInput& input, uint64_t at, int sink) {
  if (!first) {
    if (r.Read && r.Header.has_magic) return std::nullopt;
    if (!r.Read && r.Status.error != kErrorEndsInsideHeader) return DescribeStatus(r.Status);
    return DescribeDamageAfterPacked(input.Fd, S_ISREG(input.Info.st_mode), at,
                                     !r.Read && IsCutHeader(input, at, sink));
  }
  if (!r.Read) return DescribeHeaderFailure(r.Status, input, sink);
  if (r.Length == 0) return DescribeUnpackResult(SQUEEZE_UNPACK_TOO_SHORT);
  if (!r.Header.has_magic) return DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC);
  return std::nullopt;
}

// The rows of the packed files that `item` holds one after the other, up
// to the first that fails, which is reported. A packed file's length comes
// from its header and table, and its bit stream is stepped over: unread
// where the input has a position, else read and dropped. One whose end its
// header does not tell runs to the end of the input.
std::vector<TInfoRow> InspectOne(const TWorkItem& item, int sink, TFolder& folder,
                                 TFileReport& report) {
  const std::string name = item.IsStandardInput ? "standard input" : item.Path;
  TInput input;
  const TInputRules lenient{true, true};  // reading a header changes nothing
  TProblem problem = OpenItem(item, folder, lenient, input);
  if (!problem) problem = WaitForWriter(input);
  if (problem) {
    report.Fail(name, *problem);
    return {};
  }
  const bool regular = S_ISREG(input.Info.st_mode);
  uint64_t at = 0;  // where the next packed file begins
  uint64_t end = UINT64_MAX;
  if (regular) {
    at = ReadingStart(input);
    end = static_cast<uint64_t>(input.Info.st_size);
  }
  std::vector<TInfoRow> rows;
  while (rows.empty() || at < end) {
    THeaderRead r;
    r.Read = squeeze_packed_length_fd(input.Fd, &r.Header, &r.Length, &r.Status) == 0;
    if (r.Read && r.Length == 0 && !rows.empty()) break;  // the end of a pipe
    if (TProblem p = NoRow(r, rows.empty(), input, at, sink)) {
      report.Fail(name, *p);
      break;
    }
    const uint64_t headerLength = r.Header.header_length;
    const bool endKnown = r.Length != SQUEEZE_LENGTH_UNKNOWN;
    const uint64_t packed =
        headerLength + StepOver(input.Fd, regular, endKnown ? r.Length - headerLength : UINT64_MAX,
                                end - std::min(end, at + headerLength));
    TInfoRow row{name, std::nullopt, r.Header.distinct, r.Header.info.FillBits,
                 r.Header.checksum, packed};
    if (r.Header.total_is_size) row.Size = r.Header.total;
    rows.push_back(row);
    if (!endKnown) break;
    at += packed;
  }
  return rows;
}

std::string Number(const std::optional<uint64_t>& value, const char* otherwise) {
  return value ? std::to_string(*value) : otherwise;
}

std::optional<double> Ratio(const TInfoRow& row) {
  if (!row.Size || *row.Size == 0) return std::nullopt;
  return static_cast<double>(row.PackedSize) / static_cast<double>(*row.Size);
}

void PrintJson(const TInfoRow& row) {
  std::string ratio = "null";
  if (const std::optional<double> r = Ratio(row)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *r);
    ratio = text;
  }
  std::printf("{\"name\":%s,\"size\":%s,\"size_known\":%s,\"values\":%u,\"fill_bits\":%u,"
              "\"checksum\":\"%s\",\"packed_size\":%s,\"ratio\":%s}\n",
              JsonString(row.Name).c_str(), Number(row.Size, "null").c_str(),
              row.Size ? "true" : "false", row.Values, row.FillBits, Hex(row.Checksum).c_str(),
              std::to_string(row.PackedSize).c_str(), ratio.c_str());
}

void PrintTable(const std::vector<TInfoRow>& rows) {
  const char* const titles[] = {"original", "values", "fill", "checksum", "packed", "ratio"};
  std::vector<std::vector<std::string>> cells;
  for (const TInfoRow& row : rows) {
    const std::string ratio =
        row.Size ? Percent(row.PackedSize, *row.Size) : "-";
    cells.push_back({Number(row.Size, "unknown"), std::to_string(row.Values),
                     std::to_string(row.FillBits), Hex(row.Checksum),
                     std::to_string(row.PackedSize), ratio});
  }
  int widths[6];
  for (int c = 0; c < 6; ++c) {
    widths[c] = static_cast<int>(std::string_view(titles[c]).size());
    for (const auto& line : cells) widths[c] = std::max(widths[c], static_cast<int>(line[c].size()));
  }
  for (int c = 0; c < 6; ++c) std::printf("%*s  ", widths[c], titles[c]);
  std::printf("name\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < 6; ++c) std::printf("%*s  ", widths[c], cells[r][c].c_str());
    std::printf("%s\n", ShownName(rows[r].Name).c_str());
  }
}

// The reads of sum: large enough that a read costs little beside the sum
// of its bytes, small enough to stay in the processor's cache.
constexpr size_t kSumBlock = 512 * 1024;

// The checksum of the bytes of fd from where it stands to its end, read
// through the descriptor itself: what it was opened on may have no name
// that this process could open again (a socket, a pipe, a file that a
// more privileged process opened for it). A read that fails is a failure,
// never the checksum of what came before it.
TProblem ChecksumFrom(int fd, uint32_t seed, bool invert, uint8_t* block, uint32_t& sum) {
  uint32_t r = seed;
  for (;;) {
    const ssize_t got = read(fd, block, kSumBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return DescribeErrno(errno);
    if (got == 0) break;
    r = checksum::Update(r, block, static_cast<size_t>(got));
  }
  sum = checksum::Finish(r, invert);
  return std::nullopt;
}

// A 32-bit number in decimal, or in hexadecimal after 0x.
std::optional<uint32_t> ParseSeed(const std::string& text) {
  // strtoull would accept a sign or a leading space, and would turn -1 into its largest value
  // instead of failing.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // strtoull leaves errno alone on success, so an old value would look like an overflow.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Parsing must have reached the terminator: 12x stops at the x and is refused.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

int RunList(const TSettings& s, const TParsedArgs& args, std::string_view command) {
  const std::optional<std::vector<TWorkItem>> items = ExpandOperands(s, args, command);
  if (!items) return kExitUsage;
  TFd sink;
  if (TProblem p = OpenSink(sink)) {
    Report("info", *p);
    return kExitFailed;
  }
  std::vector<TInfoRow> rows;
  bool allOk = true;
  TFolder folder;
  // One file at a time: a header costs less than a thread.
  for (const TWorkItem& item : *items) {
    TFileReport report;
    std::vector<TInfoRow> found;
    if (item.Failed)
      report.Fail(item.Path, item.Skipped);
    else if (!item.Skipped.empty() && s.Verbose)
      report.Tell(item.Path, item.Skipped);
    else if (item.Skipped.empty())
      found = InspectOne(item, sink.Get(), folder, report);
    for (const TInfoRow& row : found) {
      if (s.Json)
        PrintJson(row);
      else
        rows.push_back(row);
    }
    std::fputs(report.Err.c_str(), stderr);
    allOk = report.Ok && allOk;
  }
  if (!rows.empty()) PrintTable(rows);
  return allOk ? kExitOk : kExitFailed;
}

int RunSum(const TParsedArgs& args) {
  uint32_t seed = kPackedChecksumSeed;
  if (const std::optional<std::string> text = args.Value("seed")) {
    const std::optional<uint32_t> parsed = ParseSeed(*text);
    if (!parsed) return UsageError("sum", "--seed needs a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF)");
    seed = *parsed;
  }
  const bool invert = !args.Has("no-invert");
  std::vector<std::string> names = args.Operands;
  if (names.empty()) names.push_back("-");
  const TPageBlock block = NewPageBlock(kSumBlock);
  if (!block) {
    Report("sum", DescribeErrno(ENOMEM));
    return kExitFailed;
  }
  bool allOk = true;
  for (const std::string& name : names) {
    const bool standardInput = name == "-";
    TInput input;
    const TInputRules lenient{true, true};
    TProblem p = standardInput ? OpenStandardInput(input) : OpenInput(name, lenient, input);
    if (!p) p = WaitForWriter(input);
    uint32_t sum = 0;
    if (!p) p = ChecksumFrom(input.Fd, seed, invert, block.get(), sum);
    if (p) {
      Report(standardInput ? "standard input" : name, *p);
      allOk = false;
      continue;
    }
    std::printf("%s %s\n", Hex(sum).c_str(), ShownName(name).c_str());
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace cli
