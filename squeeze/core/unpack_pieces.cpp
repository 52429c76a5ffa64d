// Memory: a bounded number of pieces under way, each with its bytes, its
// decoded bytes (as many as its bits allow with the shortest code) and the
// work space of its lanes; how many follows from that size, so that a call
// stays well below kMemoryBudget whatever the stream's size and the number
// of threads.
#include "unpack_pieces.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "crc_kernel.h"
#include "huffman/decode.h"
#include "huffman/decode_bits.h"
#include "huffman/decode_lanes.h"
#include "huffman/decode_steps.h"
#include "huffman/decode_table.h"
#include "huffman/format.h"
#include "pieces.h"

namespace squeeze {
namespace {

constexpr uint64_t kMemoryBudget = uint64_t{40} << 20;
// Bytes of the next piece that a piece holds behind its own: its last code
// may begin up to a common factor (less than kLongestCode) past its end
// and run kLongestCode bits on.
constexpr size_t kTailBytes = 72;
static_assert(kTailBytes * 8 >= 2 * kLongestCode);
constexpr size_t kPadding = 8;  // readable zero bytes behind the data
// The bits from its guessed start within which a piece marks its code
// boundaries. Text meets the true decoding within a few hundred bits,
// binaries mostly within a few thousand; a piece that is not met within
// the window is decoded again from the true boundary. A quarter of a
// piece at most, so that marking costs a small piece little.
constexpr uint64_t kMeetWindow = 16384;
// How far the plain rounds may take a position past their stop: a round
// and a long code; and how far a span may, besides its own bits
// (DecodeBits tells both).
constexpr uint64_t kRoundsPast = kBitsPerRound + kLongestCode + 64;
constexpr uint64_t kSpanPast = 304;

// The common factor of every code's length.
uint32_t CommonLength(PUzel node, uint32_t depth) {
  if (node->Left == nullptr) return depth;
  return std::gcd(CommonLength(node->Left, depth + 1), CommonLength(node->Right, depth + 1));
}

uint32_t ShortestLength(PUzel node) {
  if (node->Left == nullptr) return 0;
  return 1 + std::min(ShortestLength(node->Left), ShortestLength(node->Right));
}

uint64_t RoundUp(uint64_t value, uint64_t factor) { return (value + factor - 1) / factor * factor; }

// A code boundary of a piece's guessed decoding: its bit within the piece
// and the bytes decoded before it.
struct TBoundary {
  uint64_t Bit;
  size_t Out;
};

struct TUnpackPiece {
  uint64_t Sequence = 0;
  uint64_t FirstBit = 0;  // of the stream, at the piece's first byte
  std::unique_ptr<uint8_t[]> Bytes;
  size_t Held = 0;    // its bytes and the next piece's first ones
  bool Last = false;  // the stream ends within Held
  std::unique_ptr<uint8_t[]> Out;
  std::unique_ptr<uint8_t[]> Prefix;  // the true codes before the meeting
  size_t PrefixBytes = 0;
  size_t From = 0, To = 0;  // the bytes of Out that are taken
  std::vector<TBoundary> Marks;
  std::unique_ptr<TDecodeAhead> Ahead;
  uint32_t Checksum = 0;
};

// What every piece of a call shares, read only while they decode.
struct TPieceDecoder {
  TDecodeTable Table;
  std::optional<TSpanShape> Shape;
  uint32_t Factor;
  uint8_t Fill;
  size_t PieceBytes;
  uint64_t Window;     // of the marks
  size_t OutBytes;     // a piece's most decoded bytes, and room past them
  size_t Overshoot;    // of that room
  size_t PrefixBytes;  // the most that the true decoding gives before the meeting
};

// Codes from pos on while pos < stop, each ending by limit; false when one
// was cut off by the limit. Ends exactly at the first code boundary at or
// past stop: the fast steps stop short of it, single codes go on.
bool DecodeUpTo(const TPieceDecoder& d, TDecodeAhead* ahead, const uint8_t* data, uint64_t& pos,
                uint64_t stop, uint64_t limit, uint8_t*& out, uint8_t* outEnd) {
  // Out has room for every code: its stop is never reached.
  uint8_t* const end = outEnd - d.Overshoot;
  if (ahead != nullptr) {
    ahead->Shape = *d.Shape;
    const uint64_t past = SpanBits(*d.Shape) + kSpanPast + kRoundsPast;
    if (stop > past && pos < stop - past &&
        !DecodeBits(d.Table, ahead, data, pos, stop - past, limit, out, end, outEnd))
      return false;
  }
  if (stop > kRoundsPast && pos < stop - kRoundsPast &&
      !DecodeBits(d.Table, nullptr, data, pos, stop - kRoundsPast, limit, out, end, outEnd))
    return false;
  while (pos < stop)
    if (!DecodeOne(d.Table, data, pos, limit, out)) return false;
  return true;
}

// Where a piece's decoding stops (bits within the piece): a piece before
// the last at the first boundary of the next piece's guesses, the last
// at the stream's end less the fill bits.
uint64_t StopOf(const TPieceDecoder& d, const TUnpackPiece& piece) {
  if (piece.Last) {
    const uint64_t held = uint64_t{piece.Held} * 8;
    return held > d.Fill ? held - d.Fill : 0;
  }
  return RoundUp(piece.FirstBit + uint64_t{d.PieceBytes} * 8, d.Factor) - piece.FirstBit;
}

// The guessed decoding: from the piece's first multiple of the factor,
// marking every boundary within the window, then fast to its stop. Gives
// where it ended.
uint64_t DecodeGuessed(const TPieceDecoder& d, TUnpackPiece& piece, uint64_t stop, uint64_t limit) {
  const uint8_t* const data = piece.Bytes.get();
  uint64_t pos = RoundUp(piece.FirstBit, d.Factor) - piece.FirstBit;
  uint8_t* const out = piece.Out.get();
  uint8_t* o = out;
  piece.Marks.clear();
  const uint64_t window = std::min(pos + d.Window, stop);
  bool whole = true;
  while (whole && pos < window) {
    piece.Marks.push_back({pos, static_cast<size_t>(o - out)});
    whole = DecodeOne(d.Table, data, pos, limit, o);
  }
  if (whole) {
    piece.Marks.push_back({pos, static_cast<size_t>(o - out)});
    DecodeUpTo(d, piece.Ahead.get(), data, pos, stop, limit, o, out + d.OutBytes);
  }
  piece.To = static_cast<size_t>(o - out);
  return pos;
}

// The true decoding from `start` (bits within the piece) on, until it
// meets a mark of the guessed one, which is then taken from there; where
// it meets none, it goes on to the stop itself. Gives where it ended.
uint64_t MeetGuessed(const TPieceDecoder& d, TUnpackPiece& piece, uint64_t start,
                     uint64_t guessedEnd, uint64_t stop, uint64_t limit) {
  const uint8_t* const data = piece.Bytes.get();
  uint64_t pos = start;
  uint8_t* const prefix = piece.Prefix.get();
  uint8_t* p = prefix;
  size_t m = 0;
  for (;;) {
    while (m < piece.Marks.size() && piece.Marks[m].Bit < pos) ++m;
    piece.PrefixBytes = static_cast<size_t>(p - prefix);
    if (m < piece.Marks.size() && piece.Marks[m].Bit == pos) {
      piece.From = piece.Marks[m].Out;
      return guessedEnd;
    }
    if (pos >= stop) break;
    if (m == piece.Marks.size()) {
      // Past every mark: the guesses are of no use.
      uint8_t* o = piece.Out.get();
      DecodeUpTo(d, piece.Ahead.get(), data, pos, stop, limit, o, piece.Out.get() + d.OutBytes);
      piece.From = 0;
      piece.To = static_cast<size_t>(o - piece.Out.get());
      return pos;
    }
    if (!DecodeOne(d.Table, data, pos, limit, p)) break;
  }
  piece.PrefixBytes = static_cast<size_t>(p - prefix);
  piece.From = piece.To = 0;
  return pos;
}

// Writes in the output blocks of the one-thread decoder, so that every
// destination sees the same writes.
class TBlockWriter {
 public:
  TBlockWriter(TByteSink& destination, size_t block)
      : Destination(destination), Size(block),
        Block(std::make_unique_for_overwrite<uint8_t[]>(block)) {}
  void Write(const uint8_t* bytes, size_t count) {
    if (Held > 0) {
      const size_t part = std::min(count, Size - Held);
      std::memcpy(Block.get() + Held, bytes, part);
      Held += part;
      bytes += part;
      count -= part;
      if (Held < Size) return;
      Destination.Write({Block.get(), Size});
      Held = 0;
    }
    for (; count >= Size; bytes += Size, count -= Size) Destination.Write({bytes, Size});
    std::memcpy(Block.get(), bytes, count);
    Held = count;
  }
  void Close() {
    if (Held > 0) Destination.Write({Block.get(), Held});
    Held = 0;
  }

 private:
  TByteSink& Destination;
  size_t Size;
  std::unique_ptr<uint8_t[]> Block;
  size_t Held = 0;
};

// The next piece: the bytes carried from the one before, then the rest
// from the source. False once the stream has ended.
class TPieceReader {
 public:
  TPieceReader(TByteSource& source, size_t pieceBytes) : Source(source), PieceBytes(pieceBytes) {}
  bool Read(TUnpackPiece& piece) {
    if (Ended) return false;
    const size_t capacity = PieceBytes + kTailBytes;
    if (!piece.Bytes) piece.Bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity + kPadding);
    std::memcpy(piece.Bytes.get(), Carried, CarriedBytes);
    size_t have = CarriedBytes;
    have += FillFrom(Source, piece.Bytes.get() + have, capacity - have, capacity - have);
    std::memset(piece.Bytes.get() + have, 0, kPadding);
    piece.Held = have;
    piece.Last = have < capacity;
    piece.FirstBit = NextBit;
    NextBit += uint64_t{PieceBytes} * 8;
    Ended = piece.Last;
    CarriedBytes = have - std::min(have, PieceBytes);
    std::memcpy(Carried, piece.Bytes.get() + PieceBytes, CarriedBytes);
    return true;
  }

 private:
  TByteSource& Source;
  size_t PieceBytes;
  uint64_t Window;     // of the marks
  uint8_t Carried[kTailBytes];
  size_t CarriedBytes = 0;
  uint64_t NextBit = 0;
  bool Ended = false;
};

// Pieces under way: a few more than the threads, within the budget.
size_t PiecesInFlight(const TThreading& threading, uint64_t perPiece) {
  const uint64_t wanted = threading.Threads + threading.Threads / 2 + 1;
  return static_cast<size_t>(std::max<uint64_t>(2, std::min(wanted, kMemoryBudget / perPiece)));
}

void PrepareSlot(const TPieceDecoder& d, TUnpackPiece& piece) {
  if (!piece.Out) piece.Out = std::make_unique_for_overwrite<uint8_t[]>(d.OutBytes);
  if (!piece.Prefix) piece.Prefix = std::make_unique_for_overwrite<uint8_t[]>(d.PrefixBytes);
  if (d.Shape && !piece.Ahead) {
    piece.Ahead = std::make_unique<TDecodeAhead>();
    MakeDecodeAhead(*piece.Ahead, *d.Shape);
  }
}

}  // namespace

bool DecodesInPieces(const TOwnedTree& tree, const TFreqTable& counts,
                     const TThreading& threading) {
  const PUzel root = tree.Root();
  if (root == nullptr || root->Left == nullptr) return false;
  const uint64_t bytes = AreCountedCounts(counts) ? CodeBitsOf(tree) / 8
                                                  : kPiecesForThreads * threading.PieceBytes;
  return UsesPieces(threading, bytes);
}

uint32_t DecodePieces(TByteSink& destination, TByteSource& source, const TOwnedTree& tree,
                      uint8_t fill, const TThreading& threading) {
  const PUzel root = tree.Root();
  TPieceDecoder d;
  const uint64_t codeBits = CodeBitsOf(tree);
  MakeDecodeTable(root, d.Table, LookupBitsFor(root, codeBits));
  d.PieceBytes = threading.PieceBytes;
  d.Window = std::min<uint64_t>(kMeetWindow, uint64_t{d.PieceBytes} * 2);
  const uint64_t pieceBits = uint64_t{d.PieceBytes + kTailBytes} * 8;
  d.Shape = SpanShapeFor(d.Table.Bits, pieceBits);
  d.Factor = CommonLength(root, 0);
  d.Fill = fill;
  d.Overshoot = (d.Shape ? static_cast<size_t>(SpanRoom(*d.Shape)) : kRoundRoom) + 64;
  d.OutBytes = static_cast<size_t>(pieceBits / ShortestLength(root)) + d.Overshoot;
  d.PrefixBytes = static_cast<size_t>(kMeetWindow + 2 * kLongestCode + 64);

  const uint64_t perPiece = d.PieceBytes + d.OutBytes + (d.Shape ? 256 * 1024 : 0);
  const size_t inFlight = PiecesInFlight(threading, perPiece);
  TPieceReader reader(source, d.PieceBytes);
  TBlockWriter writer(destination, OutputBlockOf(tree));
  uint32_t checksum = kChecksumSeed;
  TPiecePool<TUnpackPiece> pool(threading.Threads, inFlight);
  pool.Run(
      inFlight,
      [&](TUnpackPiece& piece) {
        PrepareSlot(d, piece);
        return reader.Read(piece);
      },
      [&](TUnpackPiece& piece) {
        const uint64_t stop = StopOf(d, piece);
        const uint64_t limit = piece.Last ? stop : uint64_t{piece.Held} * 8;
        const uint64_t guessedEnd = DecodeGuessed(d, piece, stop, limit);
        const uint64_t start = pool.AwaitBefore(piece.Sequence, 0) - piece.FirstBit;
        const uint64_t end = MeetGuessed(d, piece, start, guessedEnd, stop, limit);
        pool.Publish(piece.Sequence, piece.FirstBit + end);
        const uint32_t head = checksum::Update(0, piece.Prefix.get(), piece.PrefixBytes);
        piece.Checksum = checksum::Update(head, piece.Out.get() + piece.From, piece.To - piece.From);
      },
      [&](TUnpackPiece& piece) {
        writer.Write(piece.Prefix.get(), piece.PrefixBytes);
        writer.Write(piece.Out.get() + piece.From, piece.To - piece.From);
        checksum = checksum::ShiftBytes(checksum, piece.PrefixBytes + piece.To - piece.From) ^
                   piece.Checksum;
      });
  writer.Close();
  return checksum::Finish(checksum, true);
}

}  // namespace squeeze
