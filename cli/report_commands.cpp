// info and sum: what a packed file's header says, and file checksums.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "commands.h"
#include "files.h"
#include "host.h"
#include "packed_header.h"

namespace cli {
namespace {

struct InfoRow {
  std::string Name;
  uint32_t Size;
  uint32_t Values;
  uint8_t FillBits;
  uint32_t Checksum;
  uint64_t PackedSize;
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

std::optional<InfoRow> InspectOne(const std::string& name) {
  if (Problem p = CheckInput(name, InputKind::RegularFile)) {
    Report(name, *p);
    return std::nullopt;
  }
  const std::optional<HeaderFacts> facts = ReadHeaderFacts(name);
  if (!facts) {
    Report(name, DescribeErrno(errno));
    return std::nullopt;
  }
  switch (ShapeOf(*facts)) {
    case PackedShape::TooShort:
      Report(name, DescribeUnpackResult(SQUEEZE_UNPACK_TOO_SHORT));
      return std::nullopt;
    case PackedShape::NotPacked:
      Report(name, DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC));
      return std::nullopt;
    case PackedShape::Truncated:
      Report(name, "damaged: the file ends inside its symbol table");
      return std::nullopt;
    case PackedShape::Ok:
      break;
  }
  const TPackInfo info = ReadInfo(name);
  // LastSymbol + 1 is 256 both for all values and for none: an empty
  // source is the one with no bytes.
  const uint32_t values = info.Size == 0 ? 0 : info.LastSymbol + 1u;
  return InfoRow{name, info.Size, values, info.FillBits, facts->StoredChecksum, facts->FileLength};
}

void PrintJson(const InfoRow& row) {
  std::string ratio = "null";
  if (row.Size != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(row.PackedSize) / row.Size);
    ratio = text;
  }
  std::printf("{\"name\":%s,\"size\":%u,\"values\":%u,\"fill_bits\":%u,\"checksum\":\"%s\","
              "\"packed_size\":%llu,\"ratio\":%s}\n",
              JsonString(row.Name).c_str(), row.Size, row.Values, row.FillBits,
              Hex(row.Checksum).c_str(), static_cast<unsigned long long>(row.PackedSize),
              ratio.c_str());
}

void PrintTable(const std::vector<InfoRow>& rows) {
  const char* const titles[] = {"original", "values", "fill", "checksum", "packed", "ratio"};
  std::vector<std::vector<std::string>> cells;
  for (const InfoRow& row : rows)
    cells.push_back({std::to_string(row.Size), std::to_string(row.Values),
                     std::to_string(row.FillBits), Hex(row.Checksum),
                     std::to_string(row.PackedSize), Percent(row.PackedSize, row.Size)});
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

int RunInfo(const ParsedArgs& args) {
  if (args.Operands.empty()) return UsageError("info", "no file given");
  const bool json = args.Has("json");
  std::vector<InfoRow> rows;
  bool allOk = true;
  for (const std::string& name : args.Operands) {
    std::optional<InfoRow> row = InspectOne(name);
    allOk = row.has_value() && allOk;
    if (!row) continue;
    if (json)
      PrintJson(*row);
    else
      rows.push_back(*row);
  }
  if (!rows.empty()) PrintTable(rows);
  return allOk ? kExitOk : kExitFailed;
}

int RunSum(const ParsedArgs& args) {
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
    // The library reads files by name; standard input has one too.
    const std::string path = name == "-" ? "/dev/stdin" : name;
    if (Problem p = CheckInput(path, InputKind::AnyButDirectory)) {
      Report(name, *p);
      allOk = false;
      continue;
    }
    std::printf("%s %s\n", Hex(Checksum(path, seed, invert)).c_str(), name.c_str());
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace cli
