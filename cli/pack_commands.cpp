// pack, unpack and test, on the library's API over descriptors: the tool
// opens and creates every file itself, the library reads and writes what it
// is handed, and a failure comes back as a status that is reported for its
// file while the batch goes on.
#include <squeeze/api.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "files.h"
#include "names.h"
#include "progress.h"
#include "walk.h"

namespace cli {
namespace {

constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

std::string NameOf(const TWorkItem& item) {
  return item.IsStandardInput ? kStandardInput : item.Path;
}

// The bytes that a call put into an output, for the verbose report: from
// where the output stood before to where it stands after; nothing for a
// pipe. Only asked for when reported.
struct TWrittenBytes {
  off_t Start = -1;
  void Begin(int fd) { Start = lseek(fd, 0, SEEK_CUR); }
  std::optional<uint64_t> Since(int fd) const {
    const off_t end = Start < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end - Start);
  }
};

// Runs `produce` on a thread of its own, writing into a pipe, and hands
// each piece that comes out of the pipe to `take` until that returns false
// (the producer's writes then fail); returns what `produce` returned.
int ThroughPipe(const std::function<int(int)>& produce,
                const std::function<bool(const char*, size_t)>& take) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  TFd reader(ends[0]), writer(ends[1]);
  int result = -1;
  std::jthread producer([&] {
    // A reader that stops early is an error of the write, not the end of
    // the tool.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    result = produce(writer.Get());
    writer.Reset();
  });
  std::vector<char> piece(1 << 16);
  for (;;) {
    const ssize_t n = read(reader.Get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !take(piece.data(), static_cast<size_t>(n))) break;
  }
  reader.Reset();
  producer.join();
  return result;
}

// Unpacks `packed` from its start into a pipe on a thread of its own and
// hands each piece that comes out to `take`; returns the library's result.
int UnpackIntoPipe(int packed, const std::function<void(const char*, size_t)>& take) {
  if (lseek(packed, 0, SEEK_SET) != 0) return -1;
  return ThroughPipe([&](int out) { return squeeze_unpack_fd(out, packed, nullptr); },
                     [&](const char* piece, size_t n) {
                       take(piece, n);
                       return true;
                     });
}

// A source of fewer bytes has no byte value 2^23 times, so the header of
// its packed file tells where that ends (squeeze_header's total_is_size).
constexpr uint64_t kEndKnownBelow = uint64_t{1} << 23;

// More than any header and table (1035 bytes at most), and no more than
// any pipe holds.
constexpr size_t kHeadBytes = 4096;

// Writes all of bytes to fd; 0, or the errno that stopped it.
int WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

// The length of the packed file whose header and table lie within `head`.
uint64_t PackedLengthOf(const std::string& head) {
  uint64_t length = SQUEEZE_LENGTH_UNKNOWN;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return length;
  TFd in(ends[0]), out(ends[1]);
  const size_t n = std::min(head.size(), kHeadBytes);
  if (WriteAll(out.Get(), head.data(), n) != 0) return length;
  out.Reset();
  squeeze_packed_length_fd(in.Get(), nullptr, &length, nullptr);
  return length;
}

// Packing that another packed file follows on the same output.
struct TFollowedPack {
  int Result = -1;
  squeeze_status Status{};
  bool EndUnknown = false;  // refused: nothing of it was written
  int WriteError = 0;       // errno of the output
};

// Packs `source` into `dest` only when the header and table of its packed
// file tell where that ends, as they must where another packed file
// follows: the packed bytes come through a pipe, and its first ones are
// looked at before any goes on to `dest`.
TFollowedPack PackFollowed(int dest, int source, const squeeze_options& options) {
  TFollowedPack pack;
  // The library, handed the pipe, cannot see that the output is the source.
  struct stat to, from;
  if (fstat(dest, &to) == 0 && fstat(source, &from) == 0 && to.st_dev == from.st_dev &&
      to.st_ino == from.st_ino) {
    pack.Result = SQUEEZE_PACK_SAME_FILE;
    return pack;
  }
  std::string head;
  bool passed = false;
  const auto pass = [&] {
    pack.EndUnknown = PackedLengthOf(head) == SQUEEZE_LENGTH_UNKNOWN;
    passed = !pack.EndUnknown;
    if (passed) pack.WriteError = WriteAll(dest, head.data(), head.size());
    return passed && pack.WriteError == 0;
  };
  pack.Result = ThroughPipe(
      [&](int out) { return squeeze_pack_fd_ex(out, source, &options, &pack.Status); },
      [&](const char* piece, size_t n) {
        if (passed) return (pack.WriteError = WriteAll(dest, piece, n)) == 0;
        head.append(piece, n);
        return head.size() < kHeadBytes || pass();
      });
  if (!passed && !pack.EndUnknown && pack.WriteError == 0 && pack.Result >= 0) pass();
  return pack;
}

// The packed file in `packed` unpacks to the bytes of `source`, compared
// as they come.
bool ReadsBack(int packed, int source) {
  std::vector<char> expected(1 << 16);
  bool same = true;
  off_t offset = 0;
  const int result = UnpackIntoPipe(packed, [&](const char* got, size_t n) {
    same = same && pread(source, expected.data(), n, offset) == static_cast<ssize_t>(n) &&
           std::memcmp(got, expected.data(), n) == 0;
    offset += static_cast<off_t>(n);
  });
  char extra;
  return same && result == SQUEEZE_UNPACK_OK && pread(source, &extra, 1, offset) == 0;
}

// The packed files of one input, unpacked one after the other: where the
// one that ended the work began, which it was, and what it gave.
struct TStreamOutcome {
  int Result = SQUEEZE_UNPACK_OK;  // of the first that failed, else OK
  squeeze_status Status{};
  size_t Index = 0;    // which packed file, from 0; after success their number
  uint64_t Start = 0;  // its offset in the input (in a pipe, from where reading began)
};

// Unpacks each packed file of `input` into dest, each verified on its own,
// until the input ends or one fails. A regular file ends where its size
// says, so no read is asked there; a pipe ends when nothing follows a
// packed file.
TStreamOutcome UnpackStream(int dest, const TInput& input, const squeeze_options& options) {
  TStreamOutcome o;
  uint64_t end = UINT64_MAX;
  if (S_ISREG(input.Info.st_mode)) {
    o.Start = ReadingStart(input);
    end = static_cast<uint64_t>(input.Info.st_size);
  }
  for (;; ++o.Index) {
    uint64_t consumed = 0;
    o.Result = squeeze_unpack_next_fd_ex(dest, input.Fd, &consumed, &options, &o.Status);
    if (o.Index > 0 && o.Result == SQUEEZE_UNPACK_TOO_SHORT && consumed == 0) break;
    if (o.Result != SQUEEZE_UNPACK_OK) return o;
    o.Start += consumed;
    if (o.Start >= end) {
      ++o.Index;
      break;
    }
  }
  o.Result = SQUEEZE_UNPACK_OK;
  return o;
}

// For a checksum mismatch of the packed file at `start` of the regular
// file `packed`: the original size when the file ends before its bit
// stream does. Nothing when the header cannot tell where that ends.
std::optional<uint64_t> CutShortOf(int packed, uint64_t start, uint64_t size) {
  squeeze_header header{};
  uint64_t length = 0;
  if (lseek(packed, static_cast<off_t>(start), SEEK_SET) < 0 ||
      squeeze_packed_length_fd(packed, &header, &length, nullptr) < 0 ||
      length == SQUEEZE_LENGTH_UNKNOWN || !header.total_is_size || start + length <= size)
    return std::nullopt;
  return header.total;
}

// What a checksum mismatch says: the stream cut short, where that is what
// happened.
std::string DescribeMismatch(const TInput& input, uint64_t start) {
  if (S_ISREG(input.Info.st_mode))
    if (const std::optional<uint64_t> size =
            CutShortOf(input.Fd, start, static_cast<uint64_t>(input.Info.st_size)))
      return "cut short: the packed data ends before the " + std::to_string(*size) +
             " bytes of the original are decoded";
  return DescribeUnpackResult(SQUEEZE_UNPACK_CHECKSUM_MISMATCH);
}

// Where a file's result goes: a new file, a special file written through,
// standard output or nothing.
struct TDestination {
  TOutputFile File;
  int Fd = -1;
  std::string Name;
  bool IsFile = false;  // a file of the tool's own making, named at the end
};

bool OpenDestination(TFolder& folder, const std::string& input, const std::string& output,
                     const TSettings& s, const struct stat& source, TDestination& d,
                     TFileReport& report) {
  d.Name = output;
  if (TProblem p = d.File.Open(folder, output, s.Force, &source))
    return *p == kOutputIsInput ? report.Fail(input, *p) : report.Fail(output, *p);
  d.Fd = d.File.Fd();
  d.IsFile = !d.File.WrittenThrough();
  return true;
}

void SendToStandardOutput(TDestination& d) {
  d.Fd = STDOUT_FILENO;
  d.Name = kStandardOutput;
}

// The settings for one file.
// The threads of one file: those asked for (0: every usable processor),
// within the processors that the files worked on at once leave to each.
unsigned ThreadsPerFile(const TSettings& s, size_t files) {
  const unsigned usable = std::max(1u, UsableProcessors());
  const unsigned atOnce =
      static_cast<unsigned>(std::clamp<size_t>(std::min<size_t>(s.Jobs, files), 1, usable));
  const unsigned left = std::max(1u, usable / atOnce);
  return s.Threads == 0 ? left : std::min(s.Threads, left);
}

struct TFileJob {
  const TSettings& Settings;
  int Sink;  // for test
  TInputRules Rules;
  TProgressMode Progress;
  struct stat SinkInfo {};
  squeeze_options Options = SQUEEZE_OPTIONS_INIT;  // the threads of one file
};

// --rm, once the output is committed: only a regular file without other
// links whose output is a regular file of the tool's own, and only the
// file that was worked on (a name swapped meanwhile stays), removed in the
// folder it was read from.
void RemoveInput(const TWorkItem& item, const TFileJob& job, const TInput& input,
                 const TDestination& d, TFolder& folder, TFileReport& report) {
  if (!d.IsFile) {
    report.Tell(item.Path, "its output " + ShownName(d.Name) + " is not a regular file, not removed");
    return;
  }
  if (!S_ISREG(input.Info.st_mode)) {
    report.Tell(item.Path, "is not a regular file, not removed");
    return;
  }
  if (input.Info.st_nlink > 1) {
    report.Tell(item.Path, "has other links, not removed");
    return;
  }
  const bool followed = job.Rules.FollowLinks && !item.Folder;
  if (TProblem p = RemoveFile(folder, item.Path, input.Info, followed)) report.Fail(item.Path, *p);
}

// Where testing writes: the sink, nowhere a user can see, and so no output
// that an input could be. An input that is the sink's own file (/dev/null)
// is tested into /dev/zero instead, which swallows what is written to it
// as well. -1 with errno set when that cannot be opened.
int TestSinkFor(const TInput& input, const TFileJob& job, TFd& other) {
  if (input.Info.st_dev != job.SinkInfo.st_dev || input.Info.st_ino != job.SinkInfo.st_ino)
    return job.Sink;
  other.Reset(open("/dev/zero", O_WRONLY | O_CLOEXEC));
  return other.Get();
}

// Errors that only writing gives: a full disk or quota, a file-size limit,
// a reader that went away, a write the system cut short.
bool IsWriteFailure(const squeeze_status& status) {
  return status.error == kErrorShortWrite || status.system_error == ENOSPC ||
         status.system_error == EDQUOT || status.system_error == EFBIG ||
         status.system_error == EPIPE;
}

// Whom a failed call is told under: the output where writing it failed and
// it is not a file of the tool's own making (standard output, a device
// written through), else the input.
const std::string& FailedName(const squeeze_status& status, const std::string& input,
                              const TDestination& d) {
  return !d.IsFile && !d.Name.empty() && IsWriteFailure(status) ? d.Name : input;
}

// followed: another file is packed after this one on standard output.
bool PackOne(const TWorkItem& item, const TFileJob& job, bool followed, TFolder& folder,
             TFileReport& report) {
  const TSettings& s = job.Settings;
  const std::string name = NameOf(item);
  const bool toStdout = s.ToStdout || (item.IsStandardInput && !s.Output);
  TInput input;
  if (TProblem p = OpenItem(item, folder, job.Rules, input)) return report.Fail(name, *p);
  if (!item.IsStandardInput && !toStdout && !s.Output && !s.Force && item.Path.ends_with(s.Suffix))
    return report.Fail(name, "already ends in " + ShownName(s.Suffix) + " (use -f to pack it again)");

  // Packing reads its source twice, from its start: what comes through a
  // pipe is kept in a file first. So is the rest of a file on standard
  // input that stands past its start, which is packed from where it
  // stands, as other packers do; one at its start is read where it is.
  TFd spool;
  int source = input.Fd;
  uint64_t size = static_cast<uint64_t>(input.Info.st_size);
  const bool regular = S_ISREG(input.Info.st_mode);
  if (!regular || (item.IsStandardInput && lseek(input.Fd, 0, SEEK_CUR) > 0)) {
    if (!regular && !item.IsStandardInput && !toStdout && !s.Output && !s.Force)
      return report.Fail(name, "not a regular file (use -c or -o to pack what it holds)");
    if (TProblem p = WaitForWriter(input)) return report.Fail(name, *p);
    if (TProblem p = SpoolToTemporary(input.Fd, spool)) return report.Fail(name, *p);
    source = spool.Get();
    struct stat st;
    size = fstat(source, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  TDestination d;
  if (toStdout)
    SendToStandardOutput(d);
  else if (!OpenDestination(folder, name, s.Output.value_or(item.Path + s.Suffix), s, input.Info, d,
                            report))
    return false;
  TWrittenBytes written;
  if (s.Verbose) written.Begin(d.Fd);
  TFollowedPack pack;
  {
    // The process's count is read only where a line may be drawn.
    TProgressLine line(job.Progress, "packing", name, size, 2 * size,
                       ProgressMayShow(job.Progress) ? BytesReadFromNow() : TMeasure{});
    if (toStdout && followed && size >= kEndKnownBelow)
      pack = PackFollowed(d.Fd, source, job.Options);
    else
      pack.Result = squeeze_pack_fd_ex(d.Fd, source, &job.Options, &pack.Status);
  }
  if (pack.EndUnknown)
    return report.Fail(name, "holds a byte value 2^23 times or more, so its packed data does not "
                             "tell where it ends: it can only be the last file packed to "
                             "standard output");
  if (pack.WriteError != 0) return report.Fail(d.Name, DescribeErrno(pack.WriteError));
  const int result = pack.Result;
  if (result < 0) return report.Fail(FailedName(pack.Status, name, d), DescribeStatus(pack.Status));
  // What went to a pipe or a device cannot be taken back.
  if (result == SQUEEZE_PACK_SOURCE_CHANGED && !d.IsFile)
    return report.Fail(name, "changed while it was being packed; what " + ShownName(d.Name) +
                                 " got does not unpack to it");
  if (result != SQUEEZE_PACK_OK) return report.Fail(name, DescribePackResult(static_cast<uint8_t>(result)));
  const std::optional<uint64_t> bytes = written.Since(d.Fd);  // before reading it back

  const bool removeInput = s.RemoveInput && !toStdout && !item.IsStandardInput;
  if (removeInput && d.IsFile && !ReadsBack(d.Fd, source))
    return report.Fail(name, "the packed file did not read back correctly; nothing written, input kept");
  if (d.IsFile) {
    d.File.CopyMetadata(input.Info, input.Fd);
    if (TProblem p = d.File.Commit()) return report.Fail(d.Name, *p);
  }
  if (s.Verbose) {
    if (bytes)
      report.Err += ShownName(name) + ": " + std::to_string(size) + " -> " +
                    std::to_string(*bytes) + " bytes (" + Percent(*bytes, size) + "), " +
                    ShownName(d.Name) + "\n";
    else
      report.Err += ShownName(name) + ": " + std::to_string(size) + " bytes packed, " +
                    ShownName(d.Name) + "\n";
  }
  if (removeInput) RemoveInput(item, job, input, d, folder, report);
  return true;
}

// The name that unpacking gives the output of `input`, or nothing.
std::optional<std::string> UnpackedNameOrFail(const std::string& input,
                                              const std::string& suffix, TFileReport& report) {
  if (!input.ends_with(suffix)) {
    // A folder is refused as a folder, whatever its name (only the words
    // depend on this look).
    struct stat st;
    if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      report.Fail(input, "is a directory");
    else
      report.Fail(input, "does not end in " + ShownName(suffix) + " (name the output with -o)");
    return std::nullopt;
  }
  std::string name = input.substr(0, input.size() - suffix.size());
  if (name.empty() || name.back() == '/') {
    report.Fail(input, "has no name before " + ShownName(suffix) + " (name the output with -o)");
    return std::nullopt;
  }
  return name;
}

// The input ended inside a header or table.
bool EndsInsideHeader(const TStreamOutcome& o) {
  return o.Result < 0 && o.Status.error == kErrorEndsInsideHeader;
}

// Bytes after a packed file that do not begin another whole one.
bool IsDamageAfterPacked(const TStreamOutcome& o) {
  return o.Index > 0 && (EndsInsideHeader(o) || o.Result == SQUEEZE_UNPACK_TOO_SHORT ||
                         o.Result == SQUEEZE_UNPACK_BAD_MAGIC);
}

// What a failed unpacking says: of the first packed file what it says of a
// lone one, of a later one the same after where it began, and of bytes
// after a packed file that begin no other, that they are damage.
std::string DescribeUnpackFailure(const TStreamOutcome& o, const TInput& input) {
  const bool regular = S_ISREG(input.Info.st_mode);
  const bool cutHeader = EndsInsideHeader(o);
  if (IsDamageAfterPacked(o)) return DescribeDamageAfterPacked(input.Fd, regular, o.Start, cutHeader);
  std::string cause;
  if (o.Result == SQUEEZE_UNPACK_CHECKSUM_MISMATCH)
    cause = DescribeMismatch(input, o.Start);
  else if (o.Result >= 0)
    cause = DescribeUnpackResult(static_cast<uint8_t>(o.Result));
  else if (cutHeader && regular)
    cause = DescribeCutHeader(input.Fd);
  else
    cause = DescribeStatus(o.Status);
  if (o.Index == 0) return cause;
  return "packed file " + std::to_string(o.Index + 1) + ", at offset " + std::to_string(o.Start) +
         ": " + cause;
}

bool UnpackOne(const TWorkItem& item, const TFileJob& job, TFolder& folder, TFileReport& report) {
  const TSettings& s = job.Settings;
  const std::string name = NameOf(item);
  const bool test = s.Mode == TMode::Test;
  const bool toStdout = !test && (s.ToStdout || (item.IsStandardInput && !s.Output));
  std::optional<std::string> output = s.Output;
  if (!test && !toStdout && !output &&
      !(output = UnpackedNameOrFail(item.Path, s.Suffix, report)))
    return false;
  TInput input;
  if (TProblem p = OpenItem(item, folder, job.Rules, input)) return report.Fail(name, *p);
  if (!S_ISREG(input.Info.st_mode) && !item.IsStandardInput && !test && !toStdout && !s.Output &&
      !s.Force)
    return report.Fail(name, "not a regular file (use -c or -o to unpack what it holds)");
  if (TProblem p = WaitForWriter(input)) return report.Fail(name, *p);

  TDestination d;
  TFd otherSink;
  if (test) {
    d.Fd = TestSinkFor(input, job, otherSink);
    if (d.Fd < 0) return report.Fail(name, "cannot open /dev/zero: " + DescribeErrno(errno));
  } else if (toStdout) {
    SendToStandardOutput(d);
  } else if (!OpenDestination(folder, name, *output, s, input.Info, d, report)) {
    return false;
  }
  const bool regular = S_ISREG(input.Info.st_mode);
  const uint64_t packedSize = regular ? static_cast<uint64_t>(input.Info.st_size) : 0;
  TWrittenBytes written;
  if (s.Verbose) written.Begin(d.Fd);
  TStreamOutcome unpacked;
  {
    const TProgressMode mode = regular ? job.Progress : TProgressMode::Never;
    TProgressLine line(mode, test ? "testing" : "unpacking", name, packedSize, packedSize,
                       OffsetOf(input.Fd));
    unpacked = UnpackStream(d.Fd, input, job.Options);
  }
  const int result = unpacked.Result;
  const bool damaged = result == SQUEEZE_UNPACK_CHECKSUM_MISMATCH || IsDamageAfterPacked(unpacked);
  if (result < 0 && !damaged)
    return report.Fail(FailedName(unpacked.Status, name, d), DescribeUnpackFailure(unpacked, input));
  const bool keep = result == SQUEEZE_UNPACK_OK || (damaged && s.KeepDamaged);
  if (keep && d.IsFile) {
    d.File.CopyMetadata(input.Info, input.Fd);
    if (TProblem p = d.File.Commit()) return report.Fail(d.Name, *p);
  }
  if (result != SQUEEZE_UNPACK_OK)
    return report.Fail(name, DescribeUnpackFailure(unpacked, input) +
                                 (!damaged || !d.IsFile ? "" : keep ? ", output kept" : ", output removed"));
  if (test) {
    if (!s.Quiet) report.Out += ShownName(name) + ": OK\n";
    return true;
  }
  if (s.Verbose) {
    const std::optional<uint64_t> bytes = written.Since(d.Fd);
    report.Err += ShownName(name) + ": " + (regular ? std::to_string(packedSize) : "?") + " -> " +
                  (bytes ? std::to_string(*bytes) : "?") + " bytes, " + ShownName(d.Name) + "\n";
  }
  if (s.RemoveInput && !toStdout && !item.IsStandardInput) RemoveInput(item, job, input, d, folder, report);
  return true;
}

// Under -r: whether a file found below a folder is work for the mode.
void FilterBySuffix(const TSettings& s, size_t from, std::vector<TWorkItem>& items) {
  const std::string suffix = ShownName(s.Suffix);
  for (size_t i = from; i < items.size(); ++i) {
    TWorkItem& item = items[i];
    if (!item.Skipped.empty()) continue;
    const bool packed = item.Path.ends_with(s.Suffix);
    if (s.Mode == TMode::Pack && packed) item.Skipped = "already ends in " + suffix + ", skipped";
    if (s.Mode != TMode::Pack && !packed) item.Skipped = "does not end in " + suffix + ", skipped";
  }
}

}  // namespace

std::optional<std::vector<TWorkItem>> ExpandOperands(const TSettings& s, const TParsedArgs& args,
                                                     std::string_view command) {
  std::vector<std::string> operands = args.Operands;
  if (operands.empty()) {
    if (isatty(STDIN_FILENO)) {
      UsageError(command, "no file given, and standard input is a terminal");
      return std::nullopt;
    }
    operands.push_back("-");
  }
  if (s.Output && !s.ToStdout && (operands.size() > 1 || s.Recursive)) {
    UsageError(command, "-o names the output of a single file");
    return std::nullopt;
  }
  std::vector<TWorkItem> items;
  for (const std::string& operand : operands) {
    if (operand == "-") {
      items.push_back({operand, "", false, true});
      continue;
    }
    const size_t from = items.size();
    if (s.Recursive && WalkFolder(operand, s.Force, items)) {
      FilterBySuffix(s, from, items);
      continue;
    }
    items.push_back({operand, ""});
  }
  return items;
}

int RunFiles(const TSettings& settings, const TParsedArgs& args, std::string_view command) {
  const std::optional<std::vector<TWorkItem>> items = ExpandOperands(settings, args, command);
  if (!items) return kExitUsage;
  TSettings s = settings;
  const bool anyToStdout =
      s.ToStdout || (!s.Output && std::ranges::any_of(*items, &TWorkItem::IsStandardInput));
  if (s.Mode == TMode::Pack && anyToStdout && !s.Force && isatty(STDOUT_FILENO)) {
    Report(kStandardOutput, "is a terminal: packed data is not written to one (use -f to force it)");
    return kExitFailed;
  }
  TFd sink;
  if (s.Mode == TMode::Test) {
    if (TProblem p = OpenSink(sink)) {
      Report("test", *p);
      return kExitFailed;
    }
  }
  // Results on standard output come one after the other.
  if (anyToStdout && s.Mode != TMode::Test) s.Jobs = 1;
  // Links matter where FILE becomes FILE.sqz beside it; an output named
  // otherwise takes what they lead to.
  const bool lenient = s.Force || s.ToStdout || s.Output || s.Mode == TMode::Test;
  TFileJob job{s, sink.Get(), {lenient, lenient},
               s.Jobs > 1 && items->size() > 1 ? TProgressMode::Never : s.Progress};
  if (sink) (void)fstat(sink.Get(), &job.SinkInfo);
  job.Options.threads = ThreadsPerFile(s, items->size());
  // On standard output each packed file but the last is followed by another.
  size_t lastToStdout = 0;
  for (size_t i = 0; i < items->size(); ++i)
    if ((*items)[i].Skipped.empty() && (s.ToStdout || ((*items)[i].IsStandardInput && !s.Output)))
      lastToStdout = i;
  std::vector<TFolder> folders(std::max(1u, s.Jobs));
  const bool allOk = RunInOrder(items->size(), s.Jobs, [&](unsigned worker, size_t i,
                                                           TFileReport& report) {
    const TWorkItem& item = (*items)[i];
    if (!item.Skipped.empty()) {
      if (item.Failed)
        report.Fail(item.Path, item.Skipped);
      else if (s.Verbose)
        report.Tell(item.Path, item.Skipped);
      return;
    }
    if (s.Mode == TMode::Pack)
      PackOne(item, job, i < lastToStdout, folders[worker], report);
    else
      UnpackOne(item, job, folders[worker], report);
  });
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace cli
