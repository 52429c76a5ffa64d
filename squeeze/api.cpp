// The error-returning frame: the same packing and unpacking as the exports,
// run inside a TUnwindingFrame, so that a failure comes back here as
// TCallFailure (after every owner on the way released what it held) and
// is reported in the caller's status instead of ending the process.
#include <squeeze/api.h>

#include <cstring>
#include <new>

#include "huffman/format.h"
#include "huffman/pack.h"

using namespace squeeze;

namespace {

struct TErrorText {
  uint32_t Number;
  const char* Text;
};

constexpr TErrorText kErrorTexts[] = {
    {2, "no such file"},
    {3, "no such folder"},
    {4, "too many open files"},
    {5, "permission denied"},
    {31, "the device or file system failed"},
    {32, "the file is in use by another process"},
    {kErrorReadPastEnd, "the packed file ends inside its header"},
    {kErrorShortWrite, "a write was cut short"},
    {kErrorFileNotOpen, "the file is not open"},
    {112, "no space left on device"},
    {kErrorNotRegularFile, "not a regular file"},
    {kErrorOutOfMemory, "out of memory"},
    {platform::kErrorFilenameTooLong, "the name is too long"},
    {kErrorNoThreadStorage, "the thread's storage cannot be set up"},
};

void Report(squeeze_status* status, int result, uint32_t error, int systemError) {
  if (status == nullptr) return;
  status->result = result;
  status->error = error;
  status->system_error = systemError;
  status->text = error == 0 ? "" : squeeze_error_text(error);
}

// Runs body (which returns a result code) and reports its outcome.
template <typename Body>
int RunCall(squeeze_status* status, Body body) {
  TUnwindingFrame frame;
  uint32_t error;
  int systemError = 0;
  try {
    const int result = body();
    Report(status, result, 0, 0);
    return result;
  } catch (const TCallFailure& failure) {
    error = failure.Number;
    systemError = failure.SystemError;
  } catch (const std::bad_alloc&) {
    error = kErrorOutOfMemory;
  }
  Report(status, -1, error, systemError);
  return -static_cast<int>(error);
}

TPathArg PlainPath(const char* path) {
  if (path == nullptr) return {nullptr, 0};
  const size_t length = std::strlen(path);
  // Too long for any name buffer: refused as a name too long.
  return {path, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length)};
}

void Describe(const TPackHeader& header, const TFreqTable& counts, squeeze_header& out) {
  out.info = SummaryOf(header, counts);
  out.total = 0;
  out.distinct = 0;
  for (uint64_t c : counts) {
    out.total += c;
    out.distinct = static_cast<uint16_t>(out.distinct + (c != 0));
  }
  out.total_is_size = AreCountedCounts(counts);
  out.flags = header.Flags;
  out.checksum = header.Checksum;
  out.header_length = static_cast<uint32_t>(HeaderLength(header));
  out.has_magic = HasMagic(header);
}

int ReadHeaderFrom(TGuardedFile& file, squeeze_header* header) {
  TPackHeader packed;
  TFreqTable counts;
  ReadHeader(file, packed, counts);
  if (header != nullptr) Describe(packed, counts, *header);
  return 0;
}

}  // namespace

extern "C" {

SQUEEZE_API int squeeze_pack_fd(int dest, int source, squeeze_status* status) {
  return RunCall(status, [&] { return CompressOpen(dest, source); });
}

SQUEEZE_API int squeeze_unpack_fd(int dest, int source, squeeze_status* status) {
  return RunCall(status, [&] { return DecompressOpen(dest, source); });
}

SQUEEZE_API int squeeze_read_header_fd(int source, squeeze_header* header,
                                       squeeze_status* status) {
  return RunCall(status, [&] {
    TGuardedFile file;
    AdoptForReading(file, source);
    return ReadHeaderFrom(file, header);
  });
}

SQUEEZE_API int squeeze_unpack_next_fd(int dest, int source, uint64_t* consumed,
                                       squeeze_status* status) {
  return RunCall(status, [&] {
    return DecompressOpen(dest, source, TUnpackReach::PackedEnd, consumed);
  });
}

SQUEEZE_API int squeeze_packed_length_fd(int source, squeeze_header* header, uint64_t* length,
                                         squeeze_status* status) {
  static_assert(kUnknownPackedLength == SQUEEZE_LENGTH_UNKNOWN);
  return RunCall(status, [&] {
    TPackHeader packed;
    TFreqTable counts;
    const uint64_t found = MeasurePacked(source, packed, counts);
    if (found != 0 && header != nullptr) Describe(packed, counts, *header);
    if (length != nullptr) *length = found;
    return 0;
  });
}

SQUEEZE_API int squeeze_pack_file(const char* dest, const char* source, squeeze_status* status) {
  return RunCall(status, [&] { return Compress(PlainPath(dest), PlainPath(source)); });
}

SQUEEZE_API int squeeze_unpack_file(const char* dest, const char* source,
                                    squeeze_status* status) {
  return RunCall(status, [&] { return Decompress(PlainPath(dest), PlainPath(source)); });
}

SQUEEZE_API int squeeze_read_header_file(const char* path, squeeze_header* header,
                                         squeeze_status* status) {
  return RunCall(status, [&] {
    TGuardedFile file;
    OpenRead(file, PlainPath(path));
    ReadHeaderFrom(file, header);
    CloseFile(file);
    return 0;
  });
}

SQUEEZE_API const char* squeeze_error_text(uint32_t error) {
  for (const TErrorText& entry : kErrorTexts)
    if (entry.Number == error) return entry.Text;
  return "the operation failed";
}

}  // extern "C"
