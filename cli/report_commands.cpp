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
  std::optional<uint64_t> PackedSize;  // nothing for a pipe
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
  if (status.error != kErrorEndsInsideHeader || !S_ISREG(input.Info.st_mode))
    return DescribeStatus(status);
  if (lseek(input.Fd, 0, SEEK_SET) == 0 &&
      squeeze_unpack_fd(sink, input.Fd, nullptr) == SQUEEZE_UNPACK_TOO_SHORT)
    return DescribeUnpackResult(SQUEEZE_UNPACK_TOO_SHORT);
  return DescribeCutHeader(input.Fd);
}

std::optional<TInfoRow> InspectOne(const TWorkItem& item, int sink, TFolder& folder,
                                   TFileReport& report) {
  const std::string name = item.IsStandardInput ? "standard input" : item.Path;
  TInput input;
  const TInputRules lenient{true, true};  // reading a header changes nothing
  Problem problem = OpenItem(item, folder, lenient, input);
  if (!problem) problem = WaitForWriter(input);
  if (problem) {
    report.Fail(name, *problem);
    return std::nullopt;
  }
  squeeze_header header{};
  squeeze_status status{};
  if (squeeze_read_header_fd(input.Fd, &header, &status) < 0) {
    report.Fail(name, DescribeHeaderFailure(status, input, sink));
    return std::nullopt;
  }
  if (!header.has_magic) {
    report.Fail(name, DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC));
    return std::nullopt;
  }
  TInfoRow row{name, std::nullopt, header.distinct, header.info.FillBits, header.checksum,
               std::nullopt};
  if (header.total_is_size) row.Size = header.total;
  if (S_ISREG(input.Info.st_mode)) row.PackedSize = static_cast<uint64_t>(input.Info.st_size);
  return row;
}

std::string Number(const std::optional<uint64_t>& value, const char* otherwise) {
  return value ? std::to_string(*value) : otherwise;
}

std::optional<double> Ratio(const TInfoRow& row) {
  if (!row.Size || !row.PackedSize || *row.Size == 0) return std::nullopt;
  return static_cast<double>(*row.PackedSize) / static_cast<double>(*row.Size);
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
              Number(row.PackedSize, "null").c_str(), ratio.c_str());
}

void PrintTable(const std::vector<TInfoRow>& rows) {
  const char* const titles[] = {"original", "values", "fill", "checksum", "packed", "ratio"};
  std::vector<std::vector<std::string>> cells;
  for (const TInfoRow& row : rows) {
    const std::string ratio =
        row.Size && row.PackedSize ? Percent(*row.PackedSize, *row.Size) : "-";
    cells.push_back({Number(row.Size, "unknown"), std::to_string(row.Values),
                     std::to_string(row.FillBits), Hex(row.Checksum),
                     Number(row.PackedSize, "-"), ratio});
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
Problem ChecksumFrom(int fd, uint32_t seed, bool invert, uint8_t* block, uint32_t& sum) {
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
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

int RunList(const TSettings& s, const TParsedArgs& args, std::string_view command) {
  const std::optional<std::vector<TWorkItem>> items = ExpandOperands(s, args, command);
  if (!items) return kExitUsage;
  TFd sink;
  if (Problem p = OpenSink(sink)) {
    Report("info", *p);
    return kExitFailed;
  }
  std::vector<TInfoRow> rows;
  bool allOk = true;
  TFolder folder;
  // One file at a time: a header costs less than a thread.
  for (const TWorkItem& item : *items) {
    TFileReport report;
    std::optional<TInfoRow> row;
    if (item.Failed)
      report.Fail(item.Path, item.Skipped);
    else if (!item.Skipped.empty() && s.Verbose)
      report.Tell(item.Path, item.Skipped);
    else if (item.Skipped.empty())
      row = InspectOne(item, sink.Get(), folder, report);
    std::fputs(report.Err.c_str(), stderr);
    allOk = report.Ok && allOk;
    if (!row) continue;
    if (s.Json)
      PrintJson(*row);
    else
      rows.push_back(*row);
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
    Problem p = standardInput ? StandardInput(input) : OpenInput(name, lenient, input);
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
