#include "file_access.h"

#include <algorithm>
#include <cstring>

#include "run_error.h"

namespace squeeze {

// The steps that the operations share, with the file's state in reach.
struct TFileSteps {
  [[noreturn]] static void FailSystem(uint32_t number) { Fail(number, true); }

  static void MarkOpenOrFail(TGuardedFile& file, uint32_t error) {
    if (error != 0) FailSystem(error);
    file.IsOpen = true;
    file.OwnsHandle = true;
  }

  // A file that is read from here on (its first byte, or where the host
  // left it): a regular one ends where its facts say, a pipe or device when
  // a read brings nothing.
  static void StartReading(TGuardedFile& file) {
    file.EndKnown = file.Facts.Regular;
    file.AtEnd = false;
    file.Position = 0;
  }

  static void Adopt(TGuardedFile& file, platform::TFileHandle handle) {
    file.Handle = handle;
    file.IsOpen = true;
    file.OwnsHandle = false;
    file.Name[0] = '\0';
    file.Facts = platform::QueryFacts(handle);
  }

  // One request to read up to count bytes; 0 only at the end of the file.
  //
  // A regular file needs no request that brings nothing: a read that comes
  // up short exactly at the size the file had when it was queried found its
  // end (for a file adopted at a later position, see AdoptForReading). A
  // regular file's read comes up short only at its end, so the file ended
  // there when that read ran, and a request after it could only see bytes
  // appended later, as bytes appended after a read that brings nothing are
  // never seen either. A file that grew past the queried size before that
  // read takes the reads past that size, and is read until a request
  // brings nothing, as a pipe is; so is a file whose query gave a size of
  // 0 (many of the kernel's files). Packing thus still reads every byte its
  // source held at one moment of the encoding pass, and comparing the
  // bytes, the code bits and the checksum of what that pass read with the
  // counting pass and CRC32_Calc's value still tells a source that changed
  // between the passes (result 2).
  static size_t ReadFromFile(TGuardedFile& file, void* buffer, size_t count) {
    if (file.AtEnd) return 0;
    size_t done = 0;
    if (const uint32_t error = platform::ReadSome(file.Handle, buffer, count, &done); error != 0)
      FailSystem(error);
    file.Position += done;
    file.AtEnd =
        done == 0 || (file.EndKnown && done < count && file.Position == file.Facts.Size);
    return done;
  }

  static void RequireOpen(const TGuardedFile& file) {
    if (!file.IsOpen) Fail(kErrorFileNotOpen);
  }

  // Room is set aside from this size on, this much at a time: writes into
  // it cost the file system a third less, and small files are left alone.
  static constexpr uint64_t kReserveFrom = uint64_t{1} << 20;
  static constexpr uint64_t kReserveStep = uint64_t{4} << 20;

  static void ReserveAhead(TGuardedFile& file, size_t count) {
    const uint64_t end = file.Written + count;
    if (!file.Reserving || end <= file.Reserved || end <= kReserveFrom) return;
    if (!file.BaseKnown) {  // an adopted file: asked only once it has grown
      uint64_t position = 0;
      file.Reserving =
          platform::QueryPosition(file.Handle, &position) && position >= file.Written;
      if (!file.Reserving) return;
      file.Base = position - file.Written;
      file.BaseKnown = true;
    }
    const uint64_t from = std::max(file.Reserved, file.Written);
    const uint64_t length = (end - from + kReserveStep - 1) / kReserveStep * kReserveStep;
    file.Reserving = platform::ReserveRoom(file.Handle, file.Base + from, length);
    // A refusal may still have set some of the room aside (a disk that
    // fills up on the way): closing gives back whatever is past the end.
    file.Reserved = from + length;
  }

  static void StartWriting(TGuardedFile& file, bool reserving) {
    file.Reserving = reserving;
    file.Base = 0;
    file.BaseKnown = true;
    file.Written = file.Reserved = 0;
  }
};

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
  TFileSteps::MarkOpenOrFail(file, platform::OpenExisting(file.Name, &file.Handle, &file.Facts));
  TFileSteps::StartReading(file);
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
  TFileSteps::MarkOpenOrFail(file, platform::CreateOrTruncate(file.Name, &file.Handle));
  TFileSteps::StartWriting(file, true);
}

// Read from where the host left it, which is not asked: the rule of
// ReadFromFile holds from there too. Reads that reach the queried size from
// a later start have passed where the query saw the end, so the file grew,
// and a read that came up short there found its end as it then was.
void AdoptForReading(TGuardedFile& file, platform::TFileHandle handle) {
  TFileSteps::Adopt(file, handle);
  TFileSteps::StartReading(file);
}

void AdoptForWriting(TGuardedFile& file, platform::TFileHandle handle) {
  TFileSteps::Adopt(file, handle);
  // Room is set aside only in a regular file with a position to count
  // from, which small outputs never need.
  TFileSteps::StartWriting(file, file.Facts.Regular);
  file.BaseKnown = false;
}

void RequireRegularFile(const TGuardedFile& file) {
  TFileSteps::RequireOpen(file);
  if (!file.Facts.Regular) Fail(kErrorNotRegularFile);
}

void Rewind(TGuardedFile& file) {
  TFileSteps::RequireOpen(file);
  if (const uint32_t error = platform::SeekToStart(file.Handle); error != 0)
    TFileSteps::FailSystem(error);
  TFileSteps::StartReading(file);
}

bool IsRegularFile(const TGuardedFile& file) { return file.Facts.Regular; }

void GiveBack(TGuardedFile& file, uint64_t count) {
  TFileSteps::RequireOpen(file);
  if (const uint32_t error = platform::SeekBack(file.Handle, count); error != 0)
    TFileSteps::FailSystem(error);
  file.Position -= count;
  file.AtEnd = false;
}

size_t ReadBlock(TGuardedFile& file, void* buffer, size_t capacity) {
  TFileSteps::RequireOpen(file);
  return TFileSteps::ReadFromFile(file, buffer, capacity);
}

size_t ReadBytesAt(const TGuardedFile& file, uint64_t offset, void* buffer, size_t count) {
  TFileSteps::RequireOpen(file);
  size_t held = 0;
  while (held < count) {
    size_t done = 0;
    if (const uint32_t error = platform::ReadSomeAt(file.Handle, static_cast<uint8_t*>(buffer) + held,
                                                    count - held, offset + held, &done);
        error != 0)
      TFileSteps::FailSystem(error);
    if (done == 0) break;
    held += done;
  }
  return held;
}

uint64_t BytesLeft(const TGuardedFile& file) {
  if (!file.Facts.Regular || file.Facts.Size < file.Position) return kLengthUnknown;
  return file.Facts.Size - file.Position;
}

void WriteBytes(TGuardedFile& file, const void* buffer, size_t count) {
  TFileSteps::RequireOpen(file);
  TFileSteps::ReserveAhead(file, count);
  file.Written += count;
  auto* bytes = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    size_t done = 0;
    if (const uint32_t error = platform::WriteSome(file.Handle, bytes, count, &done); error != 0)
      TFileSteps::FailSystem(error);
    if (done == 0) Fail(kErrorShortWrite);
    bytes += done;
    count -= done;
  }
}

void CloseFile(TGuardedFile& file) {
  TFileSteps::RequireOpen(file);
  if (file.Reserved > file.Written) platform::ReleaseRoomPastEnd(file.Handle);
  file.Reserved = 0;
  file.IsOpen = false;
  if (!file.OwnsHandle) return;
  if (const uint32_t error = platform::CloseHandle(file.Handle); error != 0)
    TFileSteps::FailSystem(error);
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

}  // namespace squeeze
