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
  explicit TDescriptorOutput(platform::FileHandle handle) { AdoptForWriting(File, handle); }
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
};

class TDescriptorPackInput final : public TPackInput {
 public:
  explicit TDescriptorPackInput(platform::FileHandle handle) { AdoptForReading(File, handle); }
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
  bool EncodesHeldBytes() const override { return true; }
  void Restart() override { Rewind(File); }
  bool MayChange() const override { return true; }

  const TGuardedFile* Dest = nullptr;  // the output, which may be this very file

 private:
  TGuardedFile File;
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

class TDescriptorUnpackInput final : public TUnpackInput {
 public:
  explicit TDescriptorUnpackInput(platform::FileHandle handle) { AdoptForReading(File, handle); }
  bool Open() override { return !IsSameFile(File, *Dest); }
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    return NextOf(File, block, capacity);
  }
  uint64_t Expected() const override { return BytesLeft(File); }

  const TGuardedFile* Dest = nullptr;  // the output, which may be this very file

 private:
  TGuardedFile File;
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

uint8_t Compress(TPathArg dest, TPathArg source) {
  TPathPackInput in(source, dest);
  TPathOutput out(dest);
  return Pack(in, out);
}

uint8_t CompressOpen(platform::FileHandle dest, platform::FileHandle source) {
  TDescriptorPackInput in(source);
  TDescriptorOutput out(dest);
  in.Dest = &out.File;
  return Pack(in, out);
}

uint8_t Decompress(TPathArg dest, TPathArg source) {
  TPathUnpackInput in(source, dest);
  TPathOutput out(dest);
  return Unpack(in, out);
}

uint8_t DecompressOpen(platform::FileHandle dest, platform::FileHandle source) {
  TDescriptorUnpackInput in(source);
  TDescriptorOutput out(dest);
  in.Dest = &out.File;
  return Unpack(in, out);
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

void ReadHeaderOpen(platform::FileHandle source, TPackHeader& header, TFreqTable& counts) {
  THeaderSource file;
  AdoptForReading(file.File, source);
  ReadHeader(file, header, counts);
}

}  // namespace squeeze
