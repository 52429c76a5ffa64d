// Guarded file access: the only way the packing library reaches a file.
//
// No file failure ever comes back to the packing logic. Each operation
// stores a failure in the calling thread's I/O result and checks it at once
// (HaltOnError); a nonzero result is the fatal run-time error, which shows
// "Runtime error NNN at XXXXXXXX" and ends the process with exit status NNN.
//
// A call of the error-returning API (api.h) runs inside a TUnwindingFrame:
// there the same failure throws TCallFailure instead, which unwinds to the
// frame, releasing everything the call held on the way.
//
// Writes are not buffered: each is one request to the operating system
// (repeated only when the system moves fewer bytes than asked), so every
// byte handed to WriteBytes is in the file when it returns. Reads are one
// request each, into blocks the callers choose, except that the bytes a
// caller had read ahead into its own block come first, that a regular
// file known to be at its end is not asked again, and that reads stop at
// an end that the caller set. Besides, a large
// destination has room set aside ahead of its writes, a hint to the file
// system whose refusal changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace squeeze {

// Error numbers of guarded file access that come from the library itself.
inline constexpr uint32_t kErrorReadPastEnd = 100;
inline constexpr uint32_t kErrorShortWrite = 101;
inline constexpr uint32_t kErrorFileNotOpen = 103;
inline constexpr uint32_t kErrorOutOfMemory = 203;
inline constexpr uint32_t kErrorNoThreadStorage = 226;
// A descriptor handed to a call that must read its source twice.
inline constexpr uint32_t kErrorNotRegularFile = 132;

// The failure that ends an error-returning call: the fatal run-time error's
// number, and the operating system's own code behind it (0 if none).
struct TCallFailure {
  uint32_t Number;
  int SystemError;
};

// While one lives on the calling thread, failures throw TCallFailure.
class TUnwindingFrame {
 public:
  TUnwindingFrame();
  ~TUnwindingFrame();
  TUnwindingFrame(const TUnwindingFrame&) = delete;
  TUnwindingFrame& operator=(const TUnwindingFrame&) = delete;
};

// A path as the host passed it: its characters and its stored length.
struct TPathArg {
  const char* Chars;  // nullptr for the empty string
  uint32_t Length;
};

inline constexpr uint64_t kNoReadEnd = UINT64_MAX;

struct TGuardedFile {
  TGuardedFile() = default;
  TGuardedFile(const TGuardedFile&) = delete;
  TGuardedFile& operator=(const TGuardedFile&) = delete;
  // Closes what the call opened and did not close itself: a file only read
  // from on an early return, every file when a failure unwinds. Files that
  // were written are closed by CloseFile, whose failure counts. Room set
  // aside past the end is given back here too, also in a descriptor the
  // host handed over, which stays open.
  ~TGuardedFile();

  platform::FileHandle Handle{};
  bool IsOpen = false;
  bool OwnsHandle = true;  // false for a descriptor the host handed over
  char Name[platform::kMaxPathLength + 1] = {};
  // The checksum register of every byte read or written since
  // StartChecksum, while TakesChecksum.
  bool TakesChecksum = false;
  uint32_t Register = 0;
  // What one query told of the file when it was opened or adopted: the
  // type, size and identity that the checks and the reads below go by.
  platform::TFileFacts Facts{};
  // A regular file ends once the bytes taken from it, counted in Position
  // from where reading began, reach the size the query saw with a read
  // that came up short: see ReadFromFile.
  bool EndKnown = false;
  bool AtEnd = false;
  uint64_t Position = 0;
  // Reads stop where Position reaches ReadEnd: the end of a packed file
  // that another may follow (see EndReadsAt).
  uint64_t ReadEnd = kNoReadEnd;
  // Bytes that ReadAhead took from the file into the caller's block and
  // the reads have not yet consumed.
  uint8_t* Ahead = nullptr;
  size_t AheadStart = 0;
  size_t AheadEnd = 0;
  // A file opened for writing has room set aside ahead of its writes, a
  // step at a time once it has grown past the first; what is left past its
  // end is given back when it is closed or the call leaves it.
  bool Reserving = false;
  uint64_t Base = 0;  // where the writes began
  bool BaseKnown = true;
  uint64_t Written = 0;
  uint64_t Reserved = 0;
};

// The checksum seed of packed files; the final inversion is always on.
inline constexpr uint32_t kChecksumSeed = 0xFFFFFFFFu;

// The path as the file layer opens it: its stored length of characters
// and a NUL, or the fatal run-time error when it is empty (3) or longer
// than the name buffer (206).
struct TFileName {
  char Chars[platform::kMaxPathLength + 1];
};
void MakeFileName(TFileName& name, TPathArg path);

void OpenRead(TGuardedFile& file, const TFileName& name);
void OpenRead(TGuardedFile& file, TPathArg path);
void OpenWrite(TGuardedFile& file, TPathArg path);
// A descriptor the host opened: used as it stands, never closed here.
void AdoptForReading(TGuardedFile& file, platform::FileHandle handle);
void AdoptForWriting(TGuardedFile& file, platform::FileHandle handle);
// Error 132 unless the open file is a regular file, which Rewind needs.
void RequireRegularFile(const TGuardedFile& file);
// Back to the file's first byte, for another pass.
void Rewind(TGuardedFile& file);
// Before the first read of the file: reads into `block` (up to capacity
// bytes) until it holds `wanted` or the file ends, and the reads that
// follow take these bytes first. The block must outlive those reads: it is
// the caller's, so that a small file's header, table and stream come in
// one request. Returns how many bytes the block holds. Called again with
// the block it holds, it reads on behind those bytes.
size_t ReadAhead(TGuardedFile& file, uint8_t* block, size_t capacity, size_t wanted);
// From here on the reads stop once `end` bytes have been taken from where
// reading began, as at the end of the file: what follows is left where it
// is, for the next reader of the descriptor. Bytes already read ahead past
// `end` (into a block of ReadAhead) are given back: the file's position is
// set back to `end`, which only a file with a position (a regular one) can
// be. kNoReadEnd lets the reads run to the end of the file again.
void EndReadsAt(TGuardedFile& file, uint64_t end);
// An end set with EndReadsAt moves out to `end` when that lies further.
void WidenReadEnd(TGuardedFile& file, uint64_t end);
// From here on the file takes the checksum of the bytes read or written.
void StartChecksum(TGuardedFile& file);
uint32_t FinishChecksum(const TGuardedFile& file);
// Reads exactly count bytes; the end of the file before that is error 100.
void ReadBytes(TGuardedFile& file, void* buffer, size_t count);
// Reads up to capacity bytes; 0 only at the end of the file.
size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity);
// Writes all count bytes.
void WriteBytes(TGuardedFile& file, const void* buffer, size_t count);
void CloseFile(TGuardedFile& file);

// True when path names the file that `file` has open (any spelling or link).
bool IsSameFile(const TGuardedFile& file, TPathArg path);
// True when both open files are one file.
bool IsSameFile(const TGuardedFile& file, const TGuardedFile& other);

// The fatal run-time error if the calling thread's I/O result is nonzero.
void HaltOnError();

// Ends the process with the fatal run-time error `number` (reduced to its
// low 8 bits); `address` is the code address shown in the message. Inside
// a TUnwindingFrame it throws TCallFailure instead.
[[noreturn]] void RunError(uint32_t number, uint32_t address);

// Writes "Runtime error NNN at XXXXXXXX" and its NUL into message.
void FormatRunError(char (&message)[30], uint32_t number, uint32_t address);

// new[] that ends in the fatal run-time error 203 instead of throwing.
template <typename T>
T* AllocateOrHalt(size_t count);

[[noreturn]] void HaltOutOfMemory();

}  // namespace squeeze

#include <new>

template <typename T>
T* squeeze::AllocateOrHalt(size_t count) {
  T* block = new (std::nothrow) T[count];
  if (block == nullptr) HaltOutOfMemory();
  return block;
}
