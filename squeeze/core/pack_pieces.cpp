// Memory: a bounded number of pieces under way, each with its bytes (for a
// source that reads into blocks) and, while it is encoded, its code bits;
// how many follows from the longest code, so that a call stays well below
// kMemoryBudget whatever the source's size and the number of threads. A
// slot's blocks serve every piece that passes through it.
//
// A source that reads at offsets (a regular file) has its pieces read by
// the threads that work on them, at offsets laid out by the size the
// counting pass expects and, for encoding, by the total it counted: a
// piece that comes up short, or bytes past that total, mean that the file
// changed under the pass, which is then reported as a changed source.
#include "pack_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "crc_kernel.h"
#include "huffman/format.h"
#include "pieces.h"

namespace squeeze {
namespace {

constexpr uint64_t kMemoryBudget = uint64_t{40} << 20;

// A thread for every kPiecesPerThread pieces at most: a few pieces each
// repay a thread's start, and a source of a few MiB does not wait for
// threads that the machine is busy with.
constexpr uint64_t kPiecesPerThread = 4;

TThreading ThreadingFor(const TThreading& threading, uint64_t bytes) {
  const uint64_t pieces = (bytes + threading.PieceBytes - 1) / threading.PieceBytes;
  TThreading chosen = threading;
  chosen.Threads = static_cast<unsigned>(
      std::min<uint64_t>(threading.Threads, std::max<uint64_t>(2, pieces / kPiecesPerThread)));
  return chosen;
}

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

// What the pieces of both passes share: their place in the order, and
// their bytes.
struct TPieceBytes {
  uint64_t Sequence = 0;
  std::unique_ptr<uint8_t[]> Block;
  std::span<const uint8_t> Bytes;
  uint64_t Offset = 0;  // where a piece read at its offset lies, and its length
  size_t Wanted = 0;
};

// How a pass takes its pieces: in order on the calling thread, or, where
// the source reads at offsets, laid out there up to `planned` bytes and
// read on the thread that works on the piece.
class TPieceReader {
 public:
  TPieceReader(TByteSource& source, const TReadsAt* at, size_t pieceBytes, uint64_t planned)
      : Source(source), At(at), PieceBytes(pieceBytes), Planned(planned) {}

  // On the calling thread: the next piece, false at the end.
  bool Begin(TPieceBytes& piece) {
    if (At == nullptr) {
      piece.Bytes = ReadPiece(Source, piece.Block, PieceBytes);
      return !piece.Bytes.empty();
    }
    if (Laid >= Planned) return false;
    piece.Offset = Laid;
    piece.Wanted = static_cast<size_t>(std::min<uint64_t>(PieceBytes, Planned - Laid));
    Laid += piece.Wanted;
    return true;
  }
  // On the piece's thread: its bytes. A piece that comes up short is a
  // file that changed while it was read.
  void Read(TPieceBytes& piece) {
    if (At == nullptr) return;
    if (!piece.Block) piece.Block = std::make_unique_for_overwrite<uint8_t[]>(PieceBytes);
    piece.Bytes = {piece.Block.get(), At->ReadAt(piece.Offset, piece.Block.get(), piece.Wanted)};
    if (piece.Bytes.size() < piece.Wanted) Short = true;
  }
  // On the calling thread, after the pieces: the bytes past the planned
  // ones, in blocks from `block`, until the source ends (a file that grew).
  std::span<const uint8_t> NextPast(std::unique_ptr<uint8_t[]>& block) {
    if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(PieceBytes);
    const size_t got = At->ReadAt(Laid, block.get(), PieceBytes);
    Laid += got;
    if (got != 0) Past = true;
    return {block.get(), got};
  }
  bool ReadsAt() const { return At != nullptr; }
  bool CameShort() const { return Short; }
  // Whether the pieces were all laid out as planned, at whole multiples of
  // the piece size.
  bool AsLaidOut() const { return !Short && !Past; }

 private:
  TByteSource& Source;
  const TReadsAt* At;
  size_t PieceBytes;
  uint64_t Planned;
  uint64_t Laid = 0;
  std::atomic<bool> Short = false;
  bool Past = false;
};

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

struct TCountPiece : TPieceBytes {
  TCounting Counting;
  uint32_t Checksum = 0;
};

// The code bits of the bytes.
uint64_t BitsOf(const TEncodeTable& table, std::span<const uint8_t> bytes) {
  // Four sums, so that no addition waits for the one before it.
  uint64_t sums[4] = {};
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    for (int k = 0; k < 4; ++k) sums[k] += table.Length[bytes[i + k]] & 0xFF;
  for (; i < bytes.size(); ++i) sums[0] += table.Length[bytes[i]] & 0xFF;
  return sums[0] + sums[1] + sums[2] + sums[3];
}

struct TEncodePiece : TPieceBytes {
  // The piece's code bits from bit FirstBit (0 to 7) of its first byte on,
  // its last byte completed with zero bits: Written bytes of Coded.
  std::unique_ptr<uint8_t[]> Coded;
  size_t Written = 0;
  uint32_t FirstBit = 0;
  TEncodeResult Coding{};  // what coding the piece gave
  uint32_t Checksum = 0;
};

// Joins the coded pieces in order: the last byte of the stream so far,
// while it is not complete, waits for the first of the next piece.
class TStreamJoint {
 public:
  explicit TStreamJoint(TByteSink& destination) : Destination(destination) {}
  void Take(TEncodePiece& piece) {
    if (piece.Written == 0) return;
    uint8_t* const coded = piece.Coded.get();
    if (piece.FirstBit != 0) coded[0] |= Pending;
    HasPending = (piece.FirstBit + piece.Coding.Bits) % 8 != 0;
    Destination.Write({coded, piece.Written - (HasPending ? 1 : 0)});
    Pending = HasPending ? coded[piece.Written - 1] : 0;
  }
  void Close() {
    if (HasPending) Destination.Write({&Pending, 1});
  }

 private:
  TByteSink& Destination;
  uint8_t Pending = 0;
  bool HasPending = false;
};

// The bit at which every piece begins, and the end of the last, from the
// pieces' counts; none without them.
std::vector<uint64_t> PieceStarts(const TEncodeTable& table, std::span<const TPieceCounts> byPiece,
                                  size_t pieceBytes) {
  std::vector<uint64_t> starts;
  if (byPiece.empty() || byPiece.size() != (table.Bytes + pieceBytes - 1) / pieceBytes)
    return starts;
  starts.reserve(byPiece.size() + 1);
  uint64_t at = 0;
  starts.push_back(at);
  for (const TPieceCounts& counts : byPiece) {
    for (int v = 0; v < 256; ++v) at += uint64_t{counts[v]} * (table.Length[v] & 0xFF);
    starts.push_back(at);
  }
  return starts;
}

// Where a piece begins without counts by piece: where the piece before it
// ended, once that one has summed its bytes' code lengths.
template <typename TPool>
uint64_t ChainedStart(TPool& pool, const TEncodeTable& table, const TEncodePiece& piece) {
  const uint64_t bits = BitsOf(table, piece.Bytes);
  const uint64_t first = pool.AwaitBefore(piece.Sequence, 0);
  pool.Publish(piece.Sequence, first + bits);
  return first;
}

}  // namespace

TCountedPieces CountPieces(TPackInput& source, const TThreading& asked, bool checksum) {
  const TThreading threading = ThreadingFor(asked, source.Expected());
  TCountedPieces counted{};
  TJoinedChecksum joined;
  const size_t pieceBytes = threading.PieceBytes;
  const size_t inFlight = PiecesInFlight(threading, pieceBytes);
  TPieceReader reader(source, source.PiecesAt(), pieceBytes, source.Expected());
  const auto count = [&](TCountPiece& piece) {
    piece.Counting.Counts = {};
    piece.Counting.Seen = 0;
    CountBlock(piece.Counting, piece.Bytes);
    if (checksum) piece.Checksum = checksum::Update(0, piece.Bytes.data(), piece.Bytes.size());
  };
  const bool byPiece = (source.Expected() + pieceBytes - 1) / pieceBytes <= kPiecesPlanned;
  const auto take = [&](TCountPiece& piece) {
    const TFreqTable& counts = CountsOf(piece.Counting);
    for (int v = 0; v < 256; ++v) counted.Counts[v] += counts[v];
    if (byPiece) {
      TPieceCounts& kept = counted.ByPiece.emplace_back();
      for (int v = 0; v < 256; ++v) kept[v] = static_cast<uint32_t>(counts[v]);
    }
    if (checksum) joined.Join(piece.Checksum, piece.Bytes.size());
  };
  {
    TPiecePool<TCountPiece> pool(threading.Threads, inFlight);
    pool.Run(
        inFlight, [&](TCountPiece& piece) { return reader.Begin(piece); },
        [&](TCountPiece& piece) {
          reader.Read(piece);
          count(piece);
        },
        take);
  }
  if (reader.ReadsAt()) {
    TCountPiece past;
    for (past.Bytes = reader.NextPast(past.Block); !past.Bytes.empty();
         past.Bytes = reader.NextPast(past.Block)) {
      count(past);
      take(past);
    }
  }
  counted.Checksum = joined.Value();
  counted.Torn = reader.CameShort();
  if (!reader.AsLaidOut()) counted.ByPiece.clear();
  return counted;
}

TEncodedPieces EncodePieces(TByteSink& destination, TPackInput& source, const TEncodeTable& table,
                            std::span<const uint8_t> head, const TThreading& asked,
                            bool checksum, std::span<const TPieceCounts> byPiece) {
  const TThreading threading = ThreadingFor(asked, table.Bytes);
  const size_t pieceBytes = threading.PieceBytes;
  const std::vector<uint64_t> starts = PieceStarts(table, byPiece, pieceBytes);
  const size_t coded = EncodedBound(table, pieceBytes);
  const size_t inFlight = PiecesInFlight(threading, pieceBytes + coded);
  TPieceReader reader(source, source.PiecesAt(), pieceBytes, table.Bytes);
  TEncodedPieces encoded{};
  TJoinedChecksum joined;
  std::atomic<bool> misplaced = false;  // a piece's bits were not those it was counted with
  destination.Write(head);
  TStreamJoint joint(destination);
  {
    TPiecePool<TEncodePiece> pool(threading.Threads, inFlight);
    pool.Run(
        inFlight, [&](TEncodePiece& piece) { return reader.Begin(piece); },
        [&](TEncodePiece& piece) {
          reader.Read(piece);
          const uint64_t first = starts.empty() ? ChainedStart(pool, table, piece) : starts[piece.Sequence];
          piece.FirstBit = static_cast<uint32_t>(first % 8);
          if (!piece.Coded) piece.Coded = std::make_unique_for_overwrite<uint8_t[]>(coded);
          piece.Written = 0;
          piece.Coding = {0, 0, false};
          if (!piece.Bytes.empty())
            piece.Coding =
                EncodeInto(piece.Coded.get(), piece.Bytes, table, piece.FirstBit, piece.Written);
          if (!starts.empty() && first + piece.Coding.Bits != starts[piece.Sequence + 1])
            misplaced = true;
          if (checksum) piece.Checksum = checksum::Update(0, piece.Bytes.data(), piece.Bytes.size());
        },
        [&](TEncodePiece& piece) {
          joint.Take(piece);
          encoded.Result.Bytes += piece.Bytes.size();
          encoded.Result.Bits += piece.Coding.Bits;
          encoded.Result.MissingCode |= piece.Coding.MissingCode;
          if (checksum) joined.Join(piece.Checksum, piece.Bytes.size());
        });
  }
  joint.Close();
  encoded.Checksum = joined.Value();
  // Bytes past the counted ones: the file grew since it was counted.
  uint8_t past = 0;
  encoded.Torn = reader.CameShort() || misplaced ||
                 (reader.ReadsAt() && source.PiecesAt()->ReadAt(table.Bytes, &past, 1) != 0);
  return encoded;
}

}  // namespace squeeze
