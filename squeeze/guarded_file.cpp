#include "guarded_file.h"

#include <algorithm>
#include <cstring>

#include "crc_kernel.h"

namespace squeeze {
namespace {

#if defined(_WIN32)
// The Windows DLLs have no error-returning calls: every failure is fatal.
bool FailuresUnwind() { return false; }
int SystemError() { return 0; }
#else
thread_local int t_unwindingFrames = 0;
thread_local int t_systemError = 0;
bool FailuresUnwind() { return t_unwindingFrames > 0; }
int SystemError() { return t_systemError; }
#endif

uint32_t CodeAddress(void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

uint32_t& IoResult() {
  uint32_t* slot = platform::ThreadIoResult();
  if (slot == nullptr) RunError(kErrorNoThreadStorage, CodeAddress(__builtin_return_address(0)));
  return *slot;
}

// Stores a failure (never 0) and checks it at once: nothing runs in between.
// `system` says whether the number came from the operating system.
[[noreturn]] void Fail(uint32_t number, bool system = false) {
#if !defined(_WIN32)
  t_systemError = system ? platform::LastSystemError() : 0;
#else
  (void)system;
#endif
  IoResult() = number;
  HaltOnError();
  __builtin_unreachable();
}

[[noreturn]] void FailSystem(uint32_t number) { Fail(number, true); }

void Opened(TGuardedFile& file, uint32_t error) {
  if (error != 0) FailSystem(error);
  file.IsOpen = true;
  file.OwnsHandle = true;
}

// A file that is read from here on (its first byte, or where the host left
// it): a regular one ends where its facts say, a pipe or device when a read
// brings nothing.
void StartReading(TGuardedFile& file) {
  file.EndKnown = file.Facts.Regular;
  file.AtEnd = false;
  file.Position = 0;
  file.ReadEnd = kNoReadEnd;
  file.Ahead = nullptr;
  file.AheadStart = file.AheadEnd = 0;
}

void Adopt(TGuardedFile& file, platform::FileHandle handle) {
  file.Handle = handle;
  file.IsOpen = true;
  file.OwnsHandle = false;
  file.Name[0] = '\0';
  file.Facts = platform::QueryFacts(handle);
}

// One request to read up to count bytes; 0 only at the end of the file.
//
// A regular file needs no request that brings nothing: a read that comes up
// short exactly at the size the file had when it was queried found its end
// (for a file adopted at a later position, see AdoptForReading). A regular
// file's read comes up short only at its end, so the file ended there when
// that read ran, and a request after it could only see bytes appended later,
// as bytes appended after a read that brings nothing are never seen either.
// A file that grew past the queried size before that read takes the reads
// past that size, and is read until a request brings nothing, as a pipe is;
// so is a file whose query gave a size of 0 (many of the kernel's files).
// Packing thus still reads every byte its source held at one moment of the
// encoding pass, and comparing the bytes, the code bits and the checksum of
// what that pass read with the counting pass and CRC32_Calc's value still
// tells a source that changed between the passes (result 2).
size_t ReadFromFile(TGuardedFile& file, void* buffer, size_t count) {
  if (file.AtEnd || file.Position >= file.ReadEnd) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, file.ReadEnd - file.Position));
  size_t done = 0;
  if (const uint32_t error = platform::ReadSome(file.Handle, buffer, count, &done); error != 0)
    FailSystem(error);
  file.Position += done;
  file.AtEnd = done == 0 || (file.EndKnown && done < count && file.Position == file.Facts.Size);
  return done;
}

void TakeIntoChecksum(TGuardedFile& file, const void* bytes, size_t count) {
  if (file.TakesChecksum)
    file.Register = checksum::Update(file.Register, static_cast<const uint8_t*>(bytes), count);
}

// Serves a read from the bytes read ahead first; returns how many it gave.
size_t TakeAhead(TGuardedFile& file, void* buffer, size_t count) {
  const size_t n = std::min(count, file.AheadEnd - file.AheadStart);
  if (n == 0) return 0;
  std::memcpy(buffer, file.Ahead + file.AheadStart, n);
  file.AheadStart += n;
  return n;
}

void RequireOpen(const TGuardedFile& file) {
  if (!file.IsOpen) Fail(kErrorFileNotOpen);
}

// Room is set aside from this size on, this much at a time: writes into it
// cost the file system a third less, and small files are left alone.
constexpr uint64_t kReserveFrom = uint64_t{1} << 20;
constexpr uint64_t kReserveStep = uint64_t{4} << 20;

void ReserveAhead(TGuardedFile& file, size_t count) {
  const uint64_t end = file.Written + count;
  if (!file.Reserving || end <= file.Reserved || end <= kReserveFrom) return;
  if (!file.BaseKnown) {  // an adopted file: asked only once it has grown
    uint64_t position = 0;
    file.Reserving = platform::QueryPosition(file.Handle, &position) && position >= file.Written;
    if (!file.Reserving) return;
    file.Base = position - file.Written;
    file.BaseKnown = true;
  }
  const uint64_t from = std::max(file.Reserved, file.Written);
  const uint64_t length = (end - from + kReserveStep - 1) / kReserveStep * kReserveStep;
  file.Reserving = platform::ReserveRoom(file.Handle, file.Base + from, length);
  // A refusal may still have set some of the room aside (a disk that fills
  // up on the way): closing gives back whatever is past the end.
  file.Reserved = from + length;
}

void StartWriting(TGuardedFile& file, bool reserving) {
  file.Reserving = reserving;
  file.Base = 0;
  file.BaseKnown = true;
  file.Written = file.Reserved = 0;
}

}  // namespace

TUnwindingFrame::TUnwindingFrame() {
#if !defined(_WIN32)
  ++t_unwindingFrames;
#endif
}

TUnwindingFrame::~TUnwindingFrame() {
#if !defined(_WIN32)
  --t_unwindingFrames;
#endif
}

TGuardedFile::~TGuardedFile() {
  if (!IsOpen) return;
  // A descriptor the host handed over is never closed here, and a call may
  // leave by a result code or a failure: the room set aside past what was
  // written is given back on each of these ways out too.
  if (Reserved > Written) platform::ReleaseRoomPastEnd(Handle);
  if (OwnsHandle) (void)platform::CloseHandle(Handle);
}

void MakeFileName(TFileName& name, TPathArg path) {
  // Refused before anything is copied: the name buffer holds no more.
  if (path.Length > platform::kMaxPathLength) Fail(platform::kErrorFilenameTooLong);
  // An empty name has no file behind it (no standard handles are used).
  if (path.Length == 0) Fail(platform::kErrorPathNotFound);
  std::memcpy(name.Chars, path.Chars, path.Length);
  name.Chars[path.Length] = '\0';
}

void OpenRead(TGuardedFile& file, const TFileName& name) {
  std::memcpy(file.Name, name.Chars, sizeof file.Name);
  Opened(file, platform::OpenExisting(file.Name, &file.Handle, &file.Facts));
  StartReading(file);
}

void OpenRead(TGuardedFile& file, TPathArg path) {
  TFileName name;
  MakeFileName(name, path);
  OpenRead(file, name);
}

void OpenWrite(TGuardedFile& file, TPathArg path) {
  TFileName name;
  MakeFileName(name, path);
  std::memcpy(file.Name, name.Chars, sizeof file.Name);
  Opened(file, platform::CreateOrTruncate(file.Name, &file.Handle));
  StartWriting(file, true);
}

// Read from where the host left it, which is not asked: the rule of
// ReadFromFile holds from there too. Reads that reach the queried size from
// a later start have passed where the query saw the end, so the file grew,
// and a read that came up short there found its end as it then was.
void AdoptForReading(TGuardedFile& file, platform::FileHandle handle) {
  Adopt(file, handle);
  StartReading(file);
}

void AdoptForWriting(TGuardedFile& file, platform::FileHandle handle) {
  Adopt(file, handle);
  // Room is set aside only in a regular file with a position to count
  // from, which small outputs never need.
  StartWriting(file, file.Facts.Regular);
  file.BaseKnown = false;
}

void RequireRegularFile(const TGuardedFile& file) {
  RequireOpen(file);
  if (!file.Facts.Regular) Fail(kErrorNotRegularFile);
}

void Rewind(TGuardedFile& file) {
  RequireOpen(file);
  if (const uint32_t error = platform::SeekToStart(file.Handle); error != 0) FailSystem(error);
  StartReading(file);
}

size_t ReadAhead(TGuardedFile& file, uint8_t* block, size_t capacity, size_t wanted) {
  RequireOpen(file);
  const bool more = file.Ahead == block;
  size_t have = more ? file.AheadEnd : 0;
  while (have < wanted) {
    const size_t done = ReadFromFile(file, block + have, capacity - have);
    if (done == 0) break;
    have += done;
  }
  file.Ahead = block;
  if (!more) file.AheadStart = 0;
  file.AheadEnd = have;
  return have;
}

void EndReadsAt(TGuardedFile& file, uint64_t end) {
  RequireOpen(file);
  file.ReadEnd = end;
  if (file.Position <= end) return;
  // Only bytes still held ahead lie past it: the reads have taken none.
  const uint64_t excess = file.Position - end;
  file.AheadEnd -= static_cast<size_t>(excess);
  if (const uint32_t error = platform::SeekBack(file.Handle, excess); error != 0) FailSystem(error);
  file.Position = end;
  file.AtEnd = false;
}

void WidenReadEnd(TGuardedFile& file, uint64_t end) {
  if (file.ReadEnd < end) file.ReadEnd = end;
}

void StartChecksum(TGuardedFile& file) {
  file.TakesChecksum = true;
  file.Register = kChecksumSeed;
}

uint32_t FinishChecksum(const TGuardedFile& file) { return checksum::Finish(file.Register, true); }

void ReadBytes(TGuardedFile& file, void* buffer, size_t count) {
  RequireOpen(file);
  auto* bytes = static_cast<unsigned char*>(buffer);
  const size_t ahead = TakeAhead(file, bytes, count);
  TakeIntoChecksum(file, bytes, ahead);
  bytes += ahead;
  count -= ahead;
  while (count > 0) {
    const size_t done = ReadFromFile(file, bytes, count);
    if (done == 0) Fail(kErrorReadPastEnd);
    TakeIntoChecksum(file, bytes, done);
    bytes += done;
    count -= done;
  }
}

size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity) {
  RequireOpen(file);
  size_t done = TakeAhead(file, buffer, capacity);
  if (done == 0) done = ReadFromFile(file, buffer, capacity);
  TakeIntoChecksum(file, buffer, done);
  return done;
}

void WriteBytes(TGuardedFile& file, const void* buffer, size_t count) {
  RequireOpen(file);
  ReserveAhead(file, count);
  file.Written += count;
  TakeIntoChecksum(file, buffer, count);
  auto* bytes = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    size_t done = 0;
    if (const uint32_t error = platform::WriteSome(file.Handle, bytes, count, &done); error != 0)
      FailSystem(error);
    if (done == 0) Fail(kErrorShortWrite);
    bytes += done;
    count -= done;
  }
}

void CloseFile(TGuardedFile& file) {
  RequireOpen(file);
  if (file.Reserved > file.Written) platform::ReleaseRoomPastEnd(file.Handle);
  file.Reserved = 0;
  file.IsOpen = false;
  if (!file.OwnsHandle) return;
  if (const uint32_t error = platform::CloseHandle(file.Handle); error != 0) FailSystem(error);
}

bool IsSameFile(const TGuardedFile& file, TPathArg path) {
  if (path.Length == 0 || path.Length > platform::kMaxPathLength) return false;
  char name[platform::kMaxPathLength + 1];
  std::memcpy(name, path.Chars, path.Length);
  name[path.Length] = '\0';
  return platform::NamesFile(file.Facts, name);
}

bool IsSameFile(const TGuardedFile& file, const TGuardedFile& other) {
  return file.Facts.Known && other.Facts.Known && file.Facts.Device == other.Facts.Device &&
         file.Facts.Index == other.Facts.Index;
}

__attribute__((noinline)) void HaltOnError() {
  const uint32_t number = IoResult();
  if (number != 0) RunError(number, CodeAddress(__builtin_return_address(0)));
}

__attribute__((noinline)) void HaltOutOfMemory() {
  RunError(kErrorOutOfMemory, CodeAddress(__builtin_return_address(0)));
}

void FormatRunError(char (&message)[30], uint32_t number, uint32_t address) {
  std::memcpy(message, "Runtime error     at 00000000", 30);
  uint32_t n = number & 0xFF;
  int at = 16;  // character 17, counted from 1
  do {
    message[at--] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  at = 28;  // character 29
  for (uint32_t a = address; a != 0; a >>= 4) message[at--] = "0123456789ABCDEF"[a & 0xF];
}

void RunError(uint32_t number, uint32_t address) {
  if (FailuresUnwind()) {
    // The thread goes on, so its next call must start clean.
    if (uint32_t* slot = platform::ThreadIoResult()) *slot = 0;
    throw TCallFailure{number, SystemError()};
  }
  char message[30];
  FormatRunError(message, number, address);
  platform::ShowMessageAndExit(message, number & 0xFF);
}

}  // namespace squeeze
