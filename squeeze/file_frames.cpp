// Paths and descriptors as the ends of the sequences.
//
// Over a path the source is read twice, opened by name each time, and its
// stored checksum comes from the checksum library, given exactly the name
// that is opened, before the library opens it. A descriptor cannot be
// opened again: it must be a regular file, is rewound for each pass, and
// the counting pass takes the checksum; one that ends within the first
// block is encoded from that block, one read and no seek.
#include "file_frames.h"

#include <squeeze/checksum.h>

#include <algorithm>

#include "core/pack.h"
#include "core/unpack.h"
#include "huffman/format.h"

namespace squeeze {
namespace {

// Reads of an open file, as a source of blocks.
std::span<const uint8_t> NextOf(TGuardedFile& file, uint8_t* block, size_t capacity) {
  return {block, ReadBlock(file, block, capacity)};
}

class TFileOutput : public TOutput {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    WriteBytes(File, bytes.data(), bytes.size());
  }
  TGuardedFile File;
};

// The destination by name: created, or emptied, only when the sequence
// comes to its first byte.
class TPathOutput final : public TFileOutput {
 public:
  explicit TPathOutput(TPathArg path) : Path(path) {}
  void Open() override { OpenWrite(File, Path); }
  void Close() override { CloseFile(File); }

 private:
  TPathArg Path;
};

class TDescriptorOutput final : public TFileOutput {
 public:
  explicit TDescriptorOutput(platform::TFileHandle handle) { AdoptForWriting(File, handle); }
};

// Pieces of an open regular file, read where they lie.
class TFileAt final : public TReadsAt {
 public:
  explicit TFileAt(const TGuardedFile& file) : File(file) {}
  size_t ReadAt(uint64_t offset, uint8_t* block, size_t size) const override {
    return ReadBytesAt(File, offset, block, size);
  }

 private:
  const TGuardedFile& File;
};

class TPathPackInput final : public TPackInput {
 public:
  TPathPackInput(TPathArg path, TPathArg dest) : Path(path), Dest(dest) {}
  bool Open() override {
    MakeFileName(Name, Path);
    Checksum = CRC32_Calc(Name.Chars, kChecksumSeed, 1);
    OpenRead(File, Name);
    return !IsSameFile(File, Dest);
  }
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    return NextOf(File, block, capacity);
  }
  uint64_t Expected() const override { return BytesLeft(File); }
  // The file as opened for the pass: Restart opens it again.
  const TReadsAt* PiecesAt() const override { return IsRegularFile(File) ? &At : nullptr; }
  std::optional<uint32_t> ChecksumAhead() const override { return Checksum; }
  bool EncodesHeldBytes() const override { return false; }
  void Restart() override {
    CloseFile(File);
    OpenRead(File, Name);
  }
  bool MayChange() const override { return true; }
  void Close() override { CloseFile(File); }

 private:
  TPathArg Path, Dest;
  TFileName Name;
  uint32_t Checksum = 0;
  TGuardedFile File;
  TFileAt At{File};
};

class TDescriptorPackInput final : public TPackInput {
 public:
  explicit TDescriptorPackInput(platform::TFileHandle handle) { AdoptForReading(File, handle); }
  // Read twice from its start: the type is checked once, before anything.
  bool Open() override {
    RequireRegularFile(File);
    Rewind(File);
    return !IsSameFile(File, *Dest);
  }
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    return NextOf(File, block, capacity);
  }
  uint64_t Expected() const override { return BytesLeft(File); }
  // Open has rewound it: its pieces lie at their offsets from its start.
  const TReadsAt* PiecesAt() const override { return &At; }
  bool EncodesHeldBytes() const override { return true; }
  void Restart() override { Rewind(File); }
  bool MayChange() const override { return true; }

  const TGuardedFile* Dest = nullptr;  // the output, which may be this very file

 private:
  TGuardedFile File;
  TFileAt At{File};
};

class TPathUnpackInput final : public TUnpackInput {
 public:
  TPathUnpackInput(TPathArg path, TPathArg dest) : Path(path), Dest(dest) {}
  bool Open() override {
    OpenRead(File, Path);
    return !IsSameFile(File, Dest);
  }
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    return NextOf(File, block, capacity);
  }
  uint64_t Expected() const override { return BytesLeft(File); }
  void Close() override { CloseFile(File); }

 private:
  TPathArg Path, Dest;
  TGuardedFile File;
};

// A descriptor read to its end, or, where other packed files may follow,
// to the packed file's end and no further: every packed file has 15 bytes
// of header and table, so a pipe is asked for no more until the header
// tells, while a regular file is read ahead in one request and gives back
// what lies past the end.
class TDescriptorUnpackInput final : public TUnpackInput {
 public:
  TDescriptorUnpackInput(platform::TFileHandle handle, TUnpackReach reach)
      : StopsAtEnd(reach == TUnpackReach::PackedEnd) {
    AdoptForReading(File, handle);
    if (StopsAtEnd && !IsRegularFile(File)) Limit = kSingleValueFileLength;
  }
  bool Open() override { return !IsSameFile(File, *Dest); }
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    if (Given >= Limit) return {};
    const std::span<const uint8_t> bytes =
        NextOf(File, block, static_cast<size_t>(std::min<uint64_t>(capacity, Limit - Given)));
    Given += bytes.size();
    return bytes;
  }
  uint64_t Expected() const override { return BytesLeft(File); }
  void AllowAtLeast(uint64_t length) override {
    if (StopsAtEnd && Limit < length) Limit = length;
  }
  uint64_t StopAt(uint64_t length) override {
    if (!StopsAtEnd) return kLengthNotKnown;
    Limit = length;
    if (Given > length) {
      GiveBack(File, Given - length);
      Given = length;
    }
    return length;
  }

  const TGuardedFile* Dest = nullptr;  // the output, which may be this very file
  uint64_t Given = 0;                  // bytes the reads gave, less those given back

 private:
  const bool StopsAtEnd;
  uint64_t Limit = kLengthNotKnown;
  TGuardedFile File;
};

// How far a descriptor was read on, told on every way out.
class TConsumedReport {
 public:
  TConsumedReport(const TDescriptorUnpackInput& input, uint64_t* out) : Input(input), Out(out) {}
  ~TConsumedReport() {
    if (Out != nullptr) *Out = Input.Given;
  }
  TConsumedReport(const TConsumedReport&) = delete;
  TConsumedReport& operator=(const TConsumedReport&) = delete;

 private:
  const TDescriptorUnpackInput& Input;
  uint64_t* Out;
};

// An open file as the source of a header read.
class THeaderSource final : public TByteSource {
 public:
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    return NextOf(File, block, capacity);
  }
  TGuardedFile File;
};

}  // namespace

uint8_t Compress(TPathArg dest, TPathArg source, const TThreading& threading) {
  TPathPackInput in(source, dest);
  TPathOutput out(dest);
  return Pack(in, out, threading);
}

uint8_t CompressOpen(platform::TFileHandle dest, platform::TFileHandle source,
                     const TThreading& threading) {
  TDescriptorPackInput in(source);
  TDescriptorOutput out(dest);
  in.Dest = &out.File;
  return Pack(in, out, threading);
}

uint8_t Decompress(TPathArg dest, TPathArg source, const TThreading& threading) {
  TPathUnpackInput in(source, dest);
  TPathOutput out(dest);
  return Unpack(in, out, threading);
}

uint8_t DecompressOpen(platform::TFileHandle dest, platform::TFileHandle source,
                       TUnpackReach reach, uint64_t* consumed, const TThreading& threading) {
  TDescriptorUnpackInput in(source, reach);
  const TConsumedReport report(in, consumed);
  TDescriptorOutput out(dest);
  in.Dest = &out.File;
  return Unpack(in, out, threading);
}

void ReadHeaderInfo(TPathArg fileName, TPackInfo& info) {
  TFreqTable counts{};
  THeaderSource file;
  OpenRead(file.File, fileName);
  TPackHeader header;
  ReadHeaderAhead(file, header, counts);
  CloseFile(file.File);
  // The three fields only: the host's record may be longer.
  const TPackInfo summary = SummaryOf(header, counts);
  info.Size = summary.Size;
  info.LastSymbol = summary.LastSymbol;
  info.FillBits = summary.FillBits;
}

void ReadHeaderOf(TPathArg fileName, TPackHeader& header, TFreqTable& counts) {
  THeaderSource file;
  OpenRead(file.File, fileName);
  ReadHeader(file, header, counts);
  CloseFile(file.File);
}

uint64_t MeasurePackedOpen(platform::TFileHandle source, TPackHeader& header, TFreqTable& counts) {
  THeaderSource file;
  AdoptForReading(file.File, source);
  if (!ReadHeaderIfAny(file, header, counts)) return 0;
  return PackedLength(header, counts);
}

void ReadHeaderOpen(platform::TFileHandle source, TPackHeader& header, TFreqTable& counts) {
  THeaderSource file;
  AdoptForReading(file.File, source);
  ReadHeader(file, header, counts);
}

}  // namespace squeeze
