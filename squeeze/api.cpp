// The error-returning frame: the same packing and unpacking as the exports,
// run inside a TUnwindingFrame, so that a failure comes back here as
// TCallFailure (after every owner on the way released what it held) and
// is reported in the caller's status instead of ending the process.
#include <squeeze/api.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "core/pack.h"
#include "core/unpack.h"
#include "file_frames.h"
#include "huffman/format.h"
#include "memory_frame.h"
#include "run_error.h"

using namespace squeeze;

namespace {

struct TErrorText {
  uint32_t Number;
  const char* Text;
};

// Searched from the top by squeeze_error_text, so the order is free, but of two entries with one
// number only the first would be found. The texts are literals: a status may keep the pointer for
// good and nobody frees it.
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
    {kErrorDestinationTooSmall, "the destination is too small"},
    {kErrorNotRegularFile, "not a regular file"},
    {kErrorOutOfMemory, "out of memory"},
    {platform::kErrorFilenameTooLong, "the name is too long"},
    {kErrorNoThreadStorage, "the thread's storage cannot be set up"},
};

// Error 0 gets an empty text here because squeeze_error_text has no entry for 0 and would answer
// with its general failure text. The text is thus never null, on success or failure.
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
  // Stands before the try so that it is in force for the whole of body. Without it a failure
  // inside would end the process instead of arriving at the handlers below.
  TUnwindingFrame frame;
  // Left unset because success returns from within the try and each handler assigns it before
  // Report reads it.
  uint32_t error;
  int systemError = 0;
  try {
    // Whatever code body returns counts as an outcome, not a failure: it goes to the caller
    // unchanged with error 0. Only something thrown sets an error number.
    const int result = body();
    Report(status, result, 0, 0);
    return result;
  } catch (const TCallFailure& failure) {
    error = failure.Number;
    systemError = failure.SystemError;
  } catch (const std::bad_alloc&) {
    // The coders' plain new[] ends up here and gets the same number as a failed AllocateOrHalt.
    // There is no system error to pass on, so that stays 0.
    error = kErrorOutOfMemory;
  }
  Report(status, -1, error, systemError);
  // The status holds -1 as its result while the return value carries the number, so a caller that
  // passed no status still learns the cause: error 112 returns -112 with status->result at -1.
  return -static_cast<int>(error);
}

TPathArg PlainPath(const char* path) {
  if (path == nullptr) return {nullptr, 0};
  // The length handed on has 32 bits. A bare cast would turn a length of 2^32 + 5 into 5 and so
  // name a different, short path; capping keeps it too long.
  const size_t length = std::strlen(path);
  // Too long for any name buffer: refused as a name too long.
  return {path, length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length)};
}

void Describe(const TPackHeader& header, const TFreqTable& counts, squeeze_header& out) {
  out.info = SummaryOf(header, counts);
  out.total = 0;
  out.distinct = 0;
  // Counts of 3, 0 and 5 give a total of 8 and 2 distinct values. Both sums start from zero above
  // because the caller's struct may hold anything.
  for (uint64_t c : counts) {
    out.total += c;
    // All 256 byte values can occur, one more than uint8_t can hold, hence the 16-bit field.
    out.distinct = static_cast<uint16_t>(out.distinct + (c != 0));
  }
  // Large counts are scaled down before they are stored, and their total then falls short of the
  // source's size. This flag tells the caller whether the total may be taken for that size.
  out.total_is_size = AreCountedCounts(counts);
  out.flags = header.Flags;
  out.checksum = header.Checksum;
  out.header_length = static_cast<uint32_t>(HeaderLength(header));
  out.has_magic = HasMagic(header);
}

// The header read by `read`, described in *header where the caller asked.
template <typename Read>
int DescribeHeader(squeeze_header* header, Read read) {
  // Read into locals first: a read that fails throws past Describe and leaves the caller's struct
  // as it was. The read happens even when header is null, so the call still reports whether the
  // header can be read.
  TPackHeader packed;
  TFreqTable counts;
  read(packed, counts);
  if (header != nullptr) Describe(packed, counts, *header);
  return 0;
}

// The caller's block, or an empty one where it gave none.
std::span<const uint8_t> BytesOf(const void* bytes, size_t size) {
  // A null block counts as empty whatever size says: null with a size of 100 gives 0 bytes, so the
  // pointer is not read through.
  return bytes == nullptr ? std::span<const uint8_t>{}
                          : std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
}

std::span<uint8_t> RoomOf(void* bytes, size_t capacity) {
  // Null with a capacity of 100 likewise gives no room at all, so a size check against the span
  // stops a write before it reaches the null pointer.
  return bytes == nullptr ? std::span<uint8_t>{}
                          : std::span<uint8_t>(static_cast<uint8_t*>(bytes), capacity);
}

// *written, where the caller asked for it, on every way out.
class TWrittenReport {
 public:
  explicit TWrittenReport(size_t* out) : Out(out) {}
  // The object is declared outside RunCall, which turns failures into a return value, so this runs
  // after success and failure alike and stores the count reached by then.
  ~TWrittenReport() {
    if (Out != nullptr) *Out = Count;
  }
  // A copy would write to the caller's variable a second time, with its own count.
  TWrittenReport(const TWrittenReport&) = delete;
  TWrittenReport& operator=(const TWrittenReport&) = delete;
  // Handed by reference to PackBuffer or UnpackBuffer, which update it. It stays 0 if the call
  // fails before they do.
  size_t Count = 0;

 private:
  size_t* Out;
};

// The threading that the host's options ask for: only the fields that its
// size covers are read.
TThreading ThreadingOf(const squeeze_options* options) {
  TThreading threading;
  if (options == nullptr) return threading;
  // The field must lie wholly within the size the host states. If threads began at offset 8 and
  // took 4 bytes, a size of 12 would cover it and 8 would not; then, as with null options, the
  // default stays. A request for 0 threads is taken as 1.
  if (options->size >= offsetof(squeeze_options, threads) + sizeof options->threads)
    threading.Threads = options->threads == 0 ? 1 : options->threads;
  return threading;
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
    return DescribeHeader(header, [&](TPackHeader& packed, TFreqTable& counts) {
      ReadHeaderOpen(source, packed, counts);
    });
  });
}

SQUEEZE_API int squeeze_unpack_next_fd(int dest, int source, uint64_t* consumed,
                                       squeeze_status* status) {
  return RunCall(status, [&] {
    // PackedEnd stops at the end of this packed file, so that another one may follow in the same
    // source.
    return DecompressOpen(dest, source, TUnpackReach::PackedEnd, consumed);
  });
}

SQUEEZE_API int squeeze_packed_length_fd(int source, squeeze_header* header, uint64_t* length,
                                         squeeze_status* status) {
  // The measured length is handed out as it is, so the internal mark for an unknown length must
  // equal the public one.
  static_assert(kLengthNotKnown == SQUEEZE_LENGTH_UNKNOWN);
  return RunCall(status, [&] {
    TPackHeader packed;
    TFreqTable counts;
    const uint64_t found = MeasurePackedOpen(source, packed, counts);
    // With a length of 0 nothing is described and *header keeps its old contents, so a caller must
    // look at the length before it uses the header. The length itself is stored even when it is 0.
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
    return DescribeHeader(header, [&](TPackHeader& packed, TFreqTable& counts) {
      ReadHeaderOf(PlainPath(path), packed, counts);
    });
  });
}

SQUEEZE_API size_t squeeze_pack_bound(uint64_t size) {
  // Plain arithmetic that cannot fail, so it needs no frame. For 1000 bytes the bound is
  // kFixedHeaderLength + 2021: the bytes, 1, and 4 for each of 255 values. Where size_t has 32
  // bits, a cast alone could wrap a huge bound to a small one, so it is capped.
  const uint64_t bound = PackBound(size);
  return bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
}

SQUEEZE_API int squeeze_pack_buffer(void* dest, size_t capacity, const void* source, size_t size,
                                    size_t* written, squeeze_status* status) {
  // Must be declared before RunCall and outside the lambda, so that it outlives the unwinding of a
  // failed call.
  TWrittenReport report(written);
  return RunCall(status, [&] {
    return PackBuffer(RoomOf(dest, capacity), BytesOf(source, size), report.Count);
  });
}

SQUEEZE_API int squeeze_unpack_buffer(void* dest, size_t capacity, const void* source,
                                      size_t size, size_t* written, squeeze_status* status) {
  TWrittenReport report(written);
  return RunCall(status, [&] {
    return UnpackBuffer(RoomOf(dest, capacity), BytesOf(source, size), report.Count);
  });
}

SQUEEZE_API int squeeze_read_header_buffer(const void* source, size_t size,
                                           squeeze_header* header, squeeze_status* status) {
  return RunCall(status, [&] {
    return DescribeHeader(header, [&](TPackHeader& packed, TFreqTable& counts) {
      ReadHeaderBuffer(BytesOf(source, size), packed, counts);
    });
  });
}

SQUEEZE_API int squeeze_pack_fd_ex(int dest, int source, const squeeze_options* options,
                                   squeeze_status* status) {
  // The options are read inside the body, on each call; nothing is kept from them afterwards.
  return RunCall(status, [&] { return CompressOpen(dest, source, ThreadingOf(options)); });
}

SQUEEZE_API int squeeze_unpack_fd_ex(int dest, int source, const squeeze_options* options,
                                     squeeze_status* status) {
  return RunCall(status, [&] {
    // Reach and consumed stand before threading in the parameter list, so they are spelled out
    // here. SourceEnd takes the source as one packed file, and no consumed length is asked for.
    return DecompressOpen(dest, source, TUnpackReach::SourceEnd, nullptr, ThreadingOf(options));
  });
}

SQUEEZE_API int squeeze_unpack_next_fd_ex(int dest, int source, uint64_t* consumed,
                                          const squeeze_options* options,
                                          squeeze_status* status) {
  return RunCall(status, [&] {
    return DecompressOpen(dest, source, TUnpackReach::PackedEnd, consumed, ThreadingOf(options));
  });
}

SQUEEZE_API int squeeze_pack_file_ex(const char* dest, const char* source,
                                     const squeeze_options* options, squeeze_status* status) {
  return RunCall(status, [&] {
    return Compress(PlainPath(dest), PlainPath(source), ThreadingOf(options));
  });
}

SQUEEZE_API int squeeze_unpack_file_ex(const char* dest, const char* source,
                                       const squeeze_options* options, squeeze_status* status) {
  return RunCall(status, [&] {
    return Decompress(PlainPath(dest), PlainPath(source), ThreadingOf(options));
  });
}

SQUEEZE_API int squeeze_pack_buffer_ex(void* dest, size_t capacity, const void* source,
                                       size_t size, size_t* written,
                                       const squeeze_options* options, squeeze_status* status) {
  TWrittenReport report(written);
  return RunCall(status, [&] {
    return PackBuffer(RoomOf(dest, capacity), BytesOf(source, size), report.Count,
                      ThreadingOf(options));
  });
}

SQUEEZE_API int squeeze_unpack_buffer_ex(void* dest, size_t capacity, const void* source,
                                         size_t size, size_t* written,
                                         const squeeze_options* options, squeeze_status* status) {
  TWrittenReport report(written);
  return RunCall(status, [&] {
    return UnpackBuffer(RoomOf(dest, capacity), BytesOf(source, size), report.Count,
                        ThreadingOf(options));
  });
}

SQUEEZE_API const char* squeeze_error_text(uint32_t error) {
  // A number without an entry is no error here: the general text below answers for it, so the
  // result can be printed without a null check.
  for (const TErrorText& entry : kErrorTexts)
    if (entry.Number == error) return entry.Text;
  return "the operation failed";
}

}  // extern "C"
