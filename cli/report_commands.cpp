// info and sum: what a packed file's header says, and file checksums.
#include <squeeze/api.h>
#include <squeeze/checksum.h>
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
#include "files.h"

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
    } else {
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool valid = length != 0 && c < 0xF5 && i + length <= text.size();
      for (size_t k = 1; valid && k < length; ++k)
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid && length == 3) {  // no overlong forms, no surrogates
        const auto next = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xE0 && next < 0xA0) && !(c == 0xED && next >= 0xA0);
      }
      if (valid && length == 4) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        valid = !(c == 0xF0 && next < 0x90) && !(c == 0xF4 && next >= 0x90);
      }
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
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
    std::printf("%s\n", rows[r].Name.c_str());
  }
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
  bool allOk = true;
  for (const std::string& name : names) {
    TInput input;
    const TInputRules lenient{true, true};
    if (Problem p = name == "-" ? StandardInput(input) : OpenInput(name, lenient, input)) {
      Report(name, *p);
      allOk = false;
      continue;
    }
    // The checksum library reads by name: the name of the open file itself,
    // so that what was checked is what is read.
    const std::string path = "/proc/self/fd/" + std::to_string(input.Fd);
    std::printf("%s %s\n", Hex(CRC32_Calc(path.c_str(), seed, invert ? 1u : 0u)).c_str(),
                name.c_str());
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace cli
