// Memory: a bounded number of pieces under way, each with its bytes (for a
// source that reads into blocks) and, while it is encoded, its code bits;
// how many follows from the longest code, so that a call stays well below
// kMemoryBudget whatever the source's size and the number of threads.
#include "pack_pieces.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crc_kernel.h"
#include "huffman/format.h"

namespace squeeze {
namespace {

constexpr uint64_t kMemoryBudget = uint64_t{40} << 20;
// What the encoder holds for a piece besides its input and its output.
constexpr uint64_t kEncoderBlock = 512 * 1024;

// Pieces under way: a few more than the threads, so that none waits for
// the reading, within the budget for pieces of `perPiece` bytes.
size_t PiecesInFlight(const TThreading& threading, uint64_t perPiece) {
  const uint64_t wanted = threading.Threads + threading.Threads / 2 + 1;
  return static_cast<size_t>(std::max<uint64_t>(2, std::min(wanted, kMemoryBudget / perPiece)));
}

// The source's next piece, `size` bytes unless the source ends first: its
// own memory where it holds the bytes, else read into `block`.
std::span<const uint8_t> ReadPiece(TByteSource& source, std::unique_ptr<uint8_t[]>& block,
                                   size_t size) {
  if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(size);
  const std::span<const uint8_t> got = source.Next(block.get(), size);
  if (got.size() == size || got.empty()) return got;
  if (got.data() != block.get()) std::memcpy(block.get(), got.data(), got.size());
  const size_t more = FillFrom(source, block.get() + got.size(), size - got.size(),
                               size - got.size());
  return {block.get(), got.size() + more};
}

// The checksum register over pieces taken apart, joined in order.
class TJoinedChecksum {
 public:
  void Join(uint32_t piece, uint64_t length) {
    Register = checksum::ShiftBytes(Register, length) ^ piece;
  }
  uint32_t Value() const { return checksum::Finish(Register, true); }

 private:
  uint32_t Register = kChecksumSeed;
};

struct TCountPiece {
  uint64_t Sequence = 0;
  std::unique_ptr<uint8_t[]> Block;
  std::span<const uint8_t> Bytes;
  TCounting Counting;
  uint32_t Checksum = 0;
};

// The code bits of the bytes, and whether one of them has no code.
struct TPieceBits {
  uint64_t Bits;
  bool MissingCode;
};

TPieceBits BitsOf(const TEncodeTable& table, std::span<const uint8_t> bytes) {
  // Four sums, so that no addition waits for the one before it.
  uint64_t sums[4] = {};
  uint32_t seen = 0;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    for (int k = 0; k < 4; ++k) {
      const uint32_t length = table.Length[bytes[i + k]];
      seen |= length;
      sums[k] += length & 0xFF;
    }
  for (; i < bytes.size(); ++i) {
    seen |= table.Length[bytes[i]];
    sums[0] += table.Length[bytes[i]] & 0xFF;
  }
  return {sums[0] + sums[1] + sums[2] + sums[3], (seen & kNoCode) != 0};
}

// A sink that keeps what it is given.
class TPieceSink final : public TByteSink {
 public:
  explicit TPieceSink(std::vector<uint8_t>& bytes) : Bytes(bytes) {}
  void Write(std::span<const uint8_t> bytes) override {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<uint8_t>& Bytes;
};

struct TEncodePiece {
  uint64_t Sequence = 0;
  std::unique_ptr<uint8_t[]> Block;
  std::span<const uint8_t> Bytes;
  // The piece's code bits from bit FirstBit (0 to 7) of its first byte on,
  // its last byte completed with zero bits.
  std::vector<uint8_t> Coded;
  uint32_t FirstBit = 0;
  TPieceBits Bits{};
  uint32_t Checksum = 0;
};

// Joins the coded pieces in order: the last byte of the stream so far,
// while it is not complete, waits for the first of the next piece.
class TStreamJoint {
 public:
  explicit TStreamJoint(TByteSink& destination) : Destination(destination) {}
  void Take(TEncodePiece& piece) {
    std::vector<uint8_t>& coded = piece.Coded;
    if (coded.empty()) return;
    if (piece.FirstBit != 0) coded.front() |= Pending;
    HasPending = (piece.FirstBit + piece.Bits.Bits) % 8 != 0;
    Destination.Write({coded.data(), coded.size() - (HasPending ? 1 : 0)});
    Pending = HasPending ? coded.back() : 0;
  }
  void Close() {
    if (HasPending) Destination.Write({&Pending, 1});
  }

 private:
  TByteSink& Destination;
  uint8_t Pending = 0;
  bool HasPending = false;
};

}  // namespace

TCountedPieces CountPieces(TByteSource& source, const TThreading& threading, bool checksum) {
  TCountedPieces counted{};
  TJoinedChecksum joined;
  const size_t pieceBytes = threading.PieceBytes;
  const size_t inFlight = PiecesInFlight(threading, pieceBytes);
  TPiecePool<TCountPiece> pool(threading.Threads, inFlight);
  pool.Run(
      inFlight,
      [&](TCountPiece& piece) {
        piece.Bytes = ReadPiece(source, piece.Block, pieceBytes);
        return !piece.Bytes.empty();
      },
      [&](TCountPiece& piece) {
        piece.Counting.Counts = {};
        piece.Counting.Seen = 0;
        CountBlock(piece.Counting, piece.Bytes);
        if (checksum) piece.Checksum = checksum::Update(0, piece.Bytes.data(), piece.Bytes.size());
      },
      [&](TCountPiece& piece) {
        const TFreqTable& counts = CountsOf(piece.Counting);
        for (int v = 0; v < 256; ++v) counted.Counts[v] += counts[v];
        if (checksum) joined.Join(piece.Checksum, piece.Bytes.size());
      });
  counted.Checksum = joined.Value();
  return counted;
}

TEncodedPieces EncodePieces(TByteSink& destination, TByteSource& source, const TEncodeTable& table,
                            std::span<const uint8_t> head, const TThreading& threading,
                            bool checksum) {
  const size_t pieceBytes = threading.PieceBytes;
  const uint64_t coded = uint64_t{pieceBytes} * std::max<uint32_t>(table.MaxLength, 1) / 8 + 16;
  const size_t inFlight = PiecesInFlight(threading, pieceBytes + coded + kEncoderBlock);
  TPiecePool<TEncodePiece> pool(threading.Threads, inFlight);
  TEncodedPieces encoded{};
  TJoinedChecksum joined;
  destination.Write(head);
  TStreamJoint joint(destination);
  const uint8_t zero = 0;
  pool.Run(
      inFlight,
      [&](TEncodePiece& piece) {
        piece.Bytes = ReadPiece(source, piece.Block, pieceBytes);
        return !piece.Bytes.empty();
      },
      [&](TEncodePiece& piece) {
        piece.Bits = BitsOf(table, piece.Bytes);
        const uint64_t first = pool.AwaitBefore(piece.Sequence, 0);
        pool.Publish(piece.Sequence, first + piece.Bits.Bits);
        piece.FirstBit = static_cast<uint32_t>(first % 8);
        piece.Coded.clear();
        TPieceSink sink(piece.Coded);
        EncodeHeld(sink, piece.Bytes, table, {&zero, 1}, piece.FirstBit);
        if (checksum) piece.Checksum = checksum::Update(0, piece.Bytes.data(), piece.Bytes.size());
      },
      [&](TEncodePiece& piece) {
        joint.Take(piece);
        encoded.Result.Bytes += piece.Bytes.size();
        encoded.Result.Bits += piece.Bits.Bits;
        encoded.Result.MissingCode |= piece.Bits.MissingCode;
        if (checksum) joined.Join(piece.Checksum, piece.Bytes.size());
      });
  joint.Close();
  encoded.Checksum = joined.Value();
  return encoded;
}

}  // namespace squeeze
