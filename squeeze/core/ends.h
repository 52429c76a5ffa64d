// The ends of the two sequences: where packing and unpacking take their
// bytes from and where they give them. A path, a descriptor or a block of
// memory is only that; the frames supply these ends and the sequences do
// the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "huffman/blocks.h"

namespace squeeze {

// A source whose bytes are read at any offset, on any thread at once (a
// regular file through the handle the call holds).
class TReadsAt {
 public:
  // The bytes from `offset` on into `block`, until `size` of them or the
  // source's end; gives how many.
  virtual size_t ReadAt(uint64_t offset, uint8_t* block, size_t size) const = 0;

 protected:
  ~TReadsAt() = default;
};

// What packing reads: the source, once to count it and once to encode it.
class TPackInput : public TByteSource {
 public:
  // Where each pass may read its pieces on the threads that work on them,
  // from the first byte (offset 0) on; nullptr where the pieces are read in
  // order on the calling thread.
  virtual const TReadsAt* PiecesAt() const { return nullptr; }
  // Before anything is read: false when the destination is this very
  // source, which the call then refuses.
  virtual bool Open() = 0;
  // The source's checksum when it is known before the counting pass (the
  // checksum library's, over a name); else the counting pass takes it.
  virtual std::optional<uint32_t> ChecksumAhead() const { return std::nullopt; }
  // Whether a source that the counting pass's first block held whole is
  // encoded from that block, read once.
  virtual bool EncodesHeldBytes() const = 0;
  // From the first byte again, for the encoding pass.
  virtual void Restart() = 0;
  // Whether the encoding pass may read other bytes than the counting pass
  // (a file that changes meanwhile): then its checksum is compared.
  virtual bool MayChange() const = 0;
  // After the last pass; a failure here counts.
  virtual void Close() {}

 protected:
  ~TPackInput() = default;
};

// What unpacking reads: the packed file, once, front to back.
class TUnpackInput : public TByteSource {
 public:
  // As TPackInput::Open.
  virtual bool Open() = 0;
  // A source where other packed files may follow this one gives no byte
  // past what it was allowed and gives back what it gave past the end.
  // While its header is read it is allowed the bytes from its start that
  // the packed file takes at least (AllowAtLeast), and once header and
  // table are read it stops at the packed file's whole length (StopAt;
  // kLengthNotKnown where they do not tell it), returning how many of the
  // bytes it gave the packed file keeps. A source of one packed file reads
  // on to its end and keeps them all.
  virtual void AllowAtLeast(uint64_t) {}
  virtual uint64_t StopAt(uint64_t) { return kLengthNotKnown; }
  virtual void Close() {}

 protected:
  ~TUnpackInput() = default;
};

// Where either sequence writes.
class TOutput : public TByteSink {
 public:
  // Just before the first byte is written, once the checks before it have
  // passed: a file by name is created here.
  virtual void Open() {}
  // After the last byte, before the input is closed.
  virtual void Close() {}

 protected:
  ~TOutput() = default;
};

}  // namespace squeeze
