// pack, unpack and test: each file is written under a temporary name
// beside its final one and renamed into place only when it is complete and
// correct.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "files.h"
#include "host.h"
#include "packed_header.h"
#include "progress.h"

namespace cli {
namespace {

constexpr std::string_view kSuffix = ".sqz";

struct Settings {
  std::optional<std::string> Output;
  bool Force = false;
  bool RemoveInput = false;
  bool KeepDamaged = false;
  bool Verbose = false;
  bool Quiet = false;
  ProgressMode Progress = ProgressMode::Auto;
};

Settings ReadSettings(const ParsedArgs& args) {
  Settings s;
  s.Output = args.Value("output");
  s.Force = args.Has("force");
  s.RemoveInput = args.Has("rm");
  s.KeepDamaged = args.Has("keep-damaged");
  s.Verbose = args.Has("verbose");
  s.Quiet = args.Has("quiet");
  if (args.Has("progress")) s.Progress = ProgressMode::Always;
  if (s.Quiet) s.Progress = ProgressMode::Never;
  return s;
}

// Reports the failure and returns false, so that a check reads as one line.
bool Fail(const std::string& name, const std::string& cause) {
  Report(name, cause);
  return false;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The checks every packed input passes before the library sees it.
std::optional<HeaderFacts> CheckPackedInput(const std::string& input) {
  if (Problem p = CheckInput(input, InputKind::RegularFile)) {
    Fail(input, *p);
    return std::nullopt;
  }
  std::optional<HeaderFacts> facts = ReadHeaderFacts(input);
  if (!facts) {
    Fail(input, DescribeErrno(errno));
    return std::nullopt;
  }
  if (UnpackReadsPastEnd(*facts)) {
    Fail(input, facts->HasMagic ? "damaged: the file ends inside its symbol table"
                                : DescribeUnpackResult(SQUEEZE_UNPACK_BAD_MAGIC));
    return std::nullopt;
  }
  return facts;
}

// Unpacks `packed` into `dest` under a progress line.
uint8_t UnpackWatched(const std::string& dest, const std::string& packed,
                      const HeaderFacts& facts, ProgressMode mode, const char* verb) {
  // The header tells the result's size; reading it is safe once the shape
  // is right, and otherwise unpacking refuses at once.
  const uint64_t size = ShapeOf(facts) == PackedShape::Ok ? ReadInfo(packed).Size : 0;
  ProgressLine line(mode, verb, packed, size, facts.FileLength + size);
  return Unpack(dest, packed);
}

// Unpacks the packed file beside itself and compares it with the source.
bool ReadsBack(const std::string& packed, const std::string& source, ProgressMode mode) {
  TempFile check(packed, true);
  if (check.Error()) return false;
  const uint64_t size = FileSize(source);
  ProgressLine line(mode, "verifying", source, size, FileSize(packed) + 3 * size);
  return Unpack(check.Name(), packed) == SQUEEZE_UNPACK_OK && SameContent(check.Name(), source);
}

bool PackOne(const std::string& input, const std::string& output, const Settings& s) {
  if (Problem p = CheckInput(input, InputKind::RegularFile)) return Fail(input, *p);
  if (!s.Output && !s.Force && EndsWith(input, kSuffix))
    return Fail(input, "already ends in .sqz (use -f to pack it again)");
  if (Problem p = CheckOutput(output, s.Force)) return Fail(output, *p);
  if (SameFile(input, output)) return Fail(input, DescribePackResult(SQUEEZE_PACK_SAME_FILE));

  TempFile packed(output, true);
  if (packed.Error()) return Fail(output, *packed.Error());
  const uint64_t size = FileSize(input);
  uint8_t result;
  {
    ProgressLine line(s.Progress, "packing", input, size, 3 * size);
    result = Pack(packed.Name(), input);
  }
  if (result != SQUEEZE_PACK_OK) return Fail(input, DescribePackResult(result));
  if (s.RemoveInput && !ReadsBack(packed.Name(), input, s.Progress))
    return Fail(input, "the packed file did not read back correctly; nothing written, input kept");
  const uint64_t packedSize = FileSize(packed.Name());
  CopyMetadata(input, packed.Name());
  if (Problem p = packed.CommitAs(output, s.Force)) return Fail(output, *p);
  if (s.Verbose)
    std::fprintf(stderr, "%s: %llu -> %llu bytes (%s), %s\n", input.c_str(),
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(packedSize),
                 Percent(packedSize, size).c_str(), output.c_str());
  if (s.RemoveInput && unlink(input.c_str()) != 0)
    return Fail(input, "cannot remove: " + DescribeErrno(errno));
  return true;
}

bool UnpackOne(const std::string& input, const std::string& output, const Settings& s) {
  const std::optional<HeaderFacts> facts = CheckPackedInput(input);
  if (!facts) return false;
  if (Problem p = CheckOutput(output, s.Force)) return Fail(output, *p);
  if (SameFile(input, output)) return Fail(input, DescribeUnpackResult(SQUEEZE_UNPACK_SAME_FILE));

  TempFile unpacked(output, true);
  if (unpacked.Error()) return Fail(output, *unpacked.Error());
  const uint8_t result = UnpackWatched(unpacked.Name(), input, *facts, s.Progress, "unpacking");
  const bool keep = result == SQUEEZE_UNPACK_OK ||
                    (result == SQUEEZE_UNPACK_CHECKSUM_MISMATCH && s.KeepDamaged);
  const uint64_t size = FileSize(unpacked.Name());
  if (keep) {
    CopyMetadata(input, unpacked.Name());
    if (Problem p = unpacked.CommitAs(output, s.Force)) return Fail(output, *p);
  }
  if (result == SQUEEZE_UNPACK_CHECKSUM_MISMATCH)
    return Fail(input, DescribeUnpackResult(result) + (keep ? ", output kept" : ", output removed"));
  if (result != SQUEEZE_UNPACK_OK) return Fail(input, DescribeUnpackResult(result));
  if (s.Verbose)
    std::fprintf(stderr, "%s: %llu -> %llu bytes, %s\n", input.c_str(),
                 static_cast<unsigned long long>(facts->FileLength),
                 static_cast<unsigned long long>(size), output.c_str());
  if (s.RemoveInput && unlink(input.c_str()) != 0)
    return Fail(input, "cannot remove: " + DescribeErrno(errno));
  return true;
}

bool TestOne(const std::string& input, const Settings& s) {
  const std::optional<HeaderFacts> facts = CheckPackedInput(input);
  if (!facts) return false;
  TempFile unpacked(input, false);
  if (unpacked.Error()) return Fail(input, *unpacked.Error());
  const uint8_t result = UnpackWatched(unpacked.Name(), input, *facts, s.Progress, "testing");
  if (result != SQUEEZE_UNPACK_OK) return Fail(input, DescribeUnpackResult(result));
  if (!s.Quiet) std::printf("%s: OK\n", input.c_str());
  return true;
}

// The name that unpacking gives the output of `input`, or nothing.
std::optional<std::string> UnpackedName(const std::string& input) {
  if (!EndsWith(input, kSuffix)) {
    Fail(input, "does not end in .sqz (name the output with -o)");
    return std::nullopt;
  }
  std::string name = input.substr(0, input.size() - kSuffix.size());
  if (name.empty() || name.back() == '/') {
    Fail(input, "has no name before .sqz (name the output with -o)");
    return std::nullopt;
  }
  return name;
}

// Runs `one` on each operand; the usage errors common to pack and unpack
// first.
template <typename One>
int ForEachInput(std::string_view command, const ParsedArgs& args, One one) {
  if (args.Operands.empty()) return UsageError(command, "no file given");
  if (args.Has("output") && args.Operands.size() > 1)
    return UsageError(command, "-o names the output of a single file");
  bool allOk = true;
  for (const std::string& input : args.Operands) allOk = one(input) && allOk;
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace

int RunPack(const ParsedArgs& args) {
  const Settings s = ReadSettings(args);
  return ForEachInput("pack", args, [&](const std::string& input) {
    return PackOne(input, s.Output.value_or(input + std::string(kSuffix)), s);
  });
}

int RunUnpack(const ParsedArgs& args) {
  const Settings s = ReadSettings(args);
  return ForEachInput("unpack", args, [&](const std::string& input) {
    const std::optional<std::string> output = s.Output ? s.Output : UnpackedName(input);
    return output && UnpackOne(input, *output, s);
  });
}

int RunTest(const ParsedArgs& args) {
  const Settings s = ReadSettings(args);
  return ForEachInput("test", args, [&](const std::string& input) { return TestOne(input, s); });
}

}  // namespace cli
