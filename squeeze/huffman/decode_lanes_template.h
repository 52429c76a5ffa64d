// The steps of a span of lanes (decode_lanes.h), included once for each
// form: decode_lanes.cpp compiles them into the portable form, and
// x86/decode_lanes.cpp into the form for BMI2. Everything here has
// internal linkage, so that each form keeps its own copy, compiled for its
// instructions, and the two cannot drift apart.
//
// A span of kSpanLanes lanes of bits is decoded side by side, so that
// several chains of dependent lookups overlap. The first lane starts at a
// code boundary; each other lane starts at its first bit, a guess, and
// marks where its rounds began near its start. Codes resync within a few
// symbols: once the true decoding, carried on a code at a time past the end
// of one lane, meets a code boundary at which the next lane began a round,
// that lane's output from there on is exactly what the true decoding gives,
// and its end is again a true code boundary. Where no meeting comes, the
// true decoding goes on alone: the result never depends on the guesses.
//
// The loops over the lanes are unrolled whole, so that each lane's position
// and output stay in registers, and the table's width is a template
// argument, so that its shifts are constants.
#pragma once

#include <algorithm>
#include <cstring>

#include "decode_lanes.h"
#include "decode_steps.h"

namespace squeeze {
namespace {

// A lane of a span that starts at a guessed code boundary: where it began
// (bit Base, output Out, first mark) and its last mark, where it ended.
struct TGuessedLane {
  uint64_t Base;
  uint8_t* Out;
  const TLaneMark* FirstMark;
  const TLaneMark* LastMark;
};

// What the hot loop carries of a guessed lane. The loop works on copies of
// these that nothing takes the address of, so that they stay in registers
// and the output stores, which may alias any byte, do not make the
// compiler reload them.
struct TLaneRun {
  uint64_t Pos;
  uint8_t* Out;
  TLaneMark* Marks;
  bool Active;
};

inline TLaneMark MarkOf(const TLaneRun& run, uint64_t base, const uint8_t* out) {
  return MakeLaneMark(run.Pos - base, run.Out - out);
}

// Marks the round about to begin when it lies within the window and a
// mark is left before `full`.
inline void MarkIfNear(TLaneRun& run, uint64_t base, const uint8_t* out, uint32_t window,
                       const TLaneMark* full) {
  if (run.Pos - base <= window && run.Marks < full) *run.Marks++ = MarkOf(run, base, out);
}

// The marked rounds that every lane has marks left for.
inline uint64_t MarksLeft(const TLaneRun* runs, const TLaneMark* const* full) {
  auto left = static_cast<uint64_t>(full[0] - runs[0].Marks);
#pragma GCC unroll 8
  for (size_t i = 1; i < kGuessedLanes; ++i)
    left = std::min(left, static_cast<uint64_t>(full[i] - runs[i].Marks));
  return left;
}

inline bool AllPastWindow(const TLaneRun* runs, const uint64_t* bases, uint32_t window) {
  bool past = true;
#pragma GCC unroll 8
  for (size_t i = 0; i < kGuessedLanes; ++i) past = past && runs[i].Pos - bases[i] > window;
  return past;
}

// Whole rounds of kBits a lane at p can still take before `end`.
template <int kBits>
inline uint64_t RoundsBefore(uint64_t p, uint64_t end) {
  constexpr uint64_t kRoundBits = RoundBits(kBits);
  return p + kRoundBits <= end ? (end - p) / kRoundBits : 0;
}

// `rounds` rounds of all lanes of a span with their lookups side by side,
// so that the processor sees every chain at once; every lane has room for
// them. Marked: the guessed lanes mark where each round began. Returns
// false after a round in which a lane met a code longer than kBits.
template <int kBits, bool kMarked>
inline bool RoundsSideBySide(const TDecodeTable& table, const uint8_t* data, uint64_t rounds,
                             uint64_t& p, uint8_t*& o, TLaneRun* runs, const uint64_t* bases,
                             uint8_t* const* outs, uint32_t window) {
  constexpr int kLookups = LookupsPerRound(kBits);
  const uint64_t* const multi = table.Multi;
  for (; rounds > 0; --rounds) {
    if constexpr (kMarked) {
#pragma GCC unroll 8
      for (size_t i = 0; i < kGuessedLanes; ++i)
        *runs[i].Marks++ = MarkOf(runs[i], bases[i], outs[i]);
    }
    uint64_t buffer = StartRound(data, p);
    uint64_t buffers[kGuessedLanes];
#pragma GCC unroll 8
    for (size_t i = 0; i < kGuessedLanes; ++i) buffers[i] = StartRound(data, runs[i].Pos);
#pragma GCC unroll 8
    for (int k = 0; k < kLookups; ++k) {
      Lookup<kBits>(multi, buffer, o);
#pragma GCC unroll 8
      for (size_t i = 0; i < kGuessedLanes; ++i) Lookup<kBits>(multi, buffers[i], runs[i].Out);
    }
    bool stuck = EndRound(p, buffer) == 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < kGuessedLanes; ++i) stuck |= EndRound(runs[i].Pos, buffers[i]) == 0;
    if (stuck) return false;
    // The marks are needed only while some lane is within its window.
    if constexpr (kMarked)
      if (AllPastWindow(runs, bases, window)) return true;
  }
  return true;
}

// One round of a lane alone, or, where it begins at a long code, that code
// decoded the careful way; false when that code is cut off by the limit.
template <int kBits>
inline bool RoundOrLongCode(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
                            uint64_t& p, uint8_t*& o) {
  return Round<kBits>(table.Multi, data, p, o) != 0 || DecodeOneAside(table, data, p, limit, o);
}

// A guessed lane alone, marked near its start, until it stands at or
// past `end` or has met the limit.
template <int kBits>
inline void FinishGuessed(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
                          uint64_t base, const uint8_t* out, uint64_t end, uint32_t window,
                          const TLaneMark* full, TLaneRun& run) {
  while (run.Active && run.Pos < end) {
    MarkIfNear(run, base, out, window, full);
    run.Active = RoundOrLongCode<kBits>(table, data, limit, run.Pos, run.Out);
  }
}

// The true decoding carried on alone from p to `end` or just past it, by
// rounds while a whole one fits; false when a code is cut off by the limit.
template <int kBits>
bool DecodeAloneTo(const TDecodeTable& table, const uint8_t* data, uint64_t limit, uint64_t end,
                   uint64_t& p, uint8_t*& o) {
  constexpr uint64_t kRoundBits = RoundBits(kBits);
  while (p + kRoundBits <= end)
    if (!RoundOrLongCode<kBits>(table, data, limit, p, o)) return false;
  while (p < end)
    if (!DecodeOneAside(table, data, p, limit, o)) return false;
  return true;
}

enum class TJoin { Met, Missed, CutOff };

// Carries the true decoding (pa, oa) into lane g until it meets one of the
// lane's marks, then takes the lane's output from there. Missed when they
// do not meet within the window (the true decoding then stands within the
// lane), cut off when a code is cut off by the limit.
template <int kBits>
TJoin JoinLane(const TDecodeTable& table, const uint8_t* data, uint64_t limit,
               const TGuessedLane& g, uint32_t window, uint64_t& pa, uint8_t*& oa) {
  if (!DecodeAloneTo<kBits>(table, data, limit, g.Base, pa, oa)) return TJoin::CutOff;
  const TLaneMark* m = g.FirstMark;
  const TLaneMark* const last = g.LastMark;  // the lane's end
  while (pa - g.Base <= window) {
    const auto at = static_cast<uint32_t>(pa - g.Base);
    while (m < last && m->Bit < at) ++m;
    if (m->Bit == at) {
      std::memcpy(oa, g.Out + m->Out, last->Out - m->Out);
      oa += last->Out - m->Out;
      pa = g.Base + last->Bit;
      return TJoin::Met;
    }
    if (m->Bit < at) return TJoin::Missed;  // past the lane's end
    if (!DecodeOneAside(table, data, pa, limit, oa)) return TJoin::CutOff;
  }
  return TJoin::Missed;
}

// The lanes run side by side for as many rounds as each has room for,
// counting up to the overshoot past its end (marked while any is near its
// start); a long code stops them for a careful step of every lane. Then
// each lane still short of its end goes on alone to it, passing it by less
// than a round (the last lane too), so that the joins start at the next
// lane's bits. Where the true decoding misses a lane, it goes on alone
// through it to the next one (near-uniform codes, as of all 256 values,
// resync slowly).
template <int kBits>
void DecodeSpanOf(const TDecodeTable& table, TDecodeAhead& ahead, const uint8_t* data,
                  uint64_t& pos, uint64_t limit, uint8_t*& out) {
  const uint64_t lane = ahead.Shape.LaneBits;
  const uint64_t past = ahead.Shape.Overshoot;
  const uint32_t window = ahead.Shape.Window;
  const uint64_t start = pos;
  uint64_t bases[kGuessedLanes];
  uint8_t* outs[kGuessedLanes];
  TLaneRun runs[kGuessedLanes];
  const TLaneMark* full[kGuessedLanes];  // the last mark, kept for the lane's end
#pragma GCC unroll 8
  for (size_t i = 0; i < kGuessedLanes; ++i) {
    bases[i] = start + (i + 1) * lane;
    outs[i] = ahead.Out[i];
    runs[i] = TLaneRun{bases[i], outs[i], ahead.Marks[i], true};
    full[i] = ahead.Marks[i] + MarksFor(ahead.Shape.WidestWindow) - 1;
  }
  uint64_t p = start;
  uint8_t* o = out;
  bool alive = true;  // the first lane has not met the limit
  for (bool marked = true;;) {
    uint64_t rounds = RoundsBefore<kBits>(p, start + lane + past);
#pragma GCC unroll 8
    for (size_t i = 0; i < kGuessedLanes; ++i)
      rounds = std::min(
          rounds, runs[i].Active ? RoundsBefore<kBits>(runs[i].Pos, bases[i] + lane + past) : 0);
    if (rounds == 0) break;
    // Out of marks, a lane can no longer be met beyond those it has.
    if (marked) rounds = std::min(rounds, MarksLeft(runs, full));
    marked = marked && rounds > 0;
    if (rounds == 0) continue;
    const bool whole =
        marked ? RoundsSideBySide<kBits, true>(table, data, rounds, p, o, runs, bases, outs, window)
               : RoundsSideBySide<kBits, false>(table, data, rounds, p, o, runs, bases, outs, window);
    marked = marked && !AllPastWindow(runs, bases, window);
    if (whole) continue;
    // A lane met a long code: one careful step of each.
    alive = RoundOrLongCode<kBits>(table, data, limit, p, o);
    if (!alive) break;
#pragma GCC unroll 8
    for (size_t i = 0; i < kGuessedLanes; ++i) {
      MarkIfNear(runs[i], bases[i], outs[i], window, full[i]);
      runs[i].Active =
          runs[i].Active && RoundOrLongCode<kBits>(table, data, limit, runs[i].Pos, runs[i].Out);
    }
  }
  while (alive && p < start + lane) alive = RoundOrLongCode<kBits>(table, data, limit, p, o);
  uint64_t pa = p;
  uint8_t* oa = o;
  for (size_t i = 0; i < kGuessedLanes; ++i) {
    FinishGuessed<kBits>(table, data, limit, bases[i], outs[i], bases[i] + lane, window, full[i],
                         runs[i]);
    *runs[i].Marks = MarkOf(runs[i], bases[i], outs[i]);
  }
  bool missed = false;
  for (size_t i = 0; alive && i < kGuessedLanes; ++i) {
    const TJoin join = JoinLane<kBits>(
        table, data, limit, TGuessedLane{bases[i], outs[i], ahead.Marks[i], runs[i].Marks}, window,
        pa, oa);
    alive = join != TJoin::CutOff;
    missed = missed || join == TJoin::Missed;
  }
  if (missed) ahead.Shape.Window = std::min(2 * window, ahead.Shape.WidestWindow);
  pos = pa;
  out = oa;
}

// DecodeSpanOf the table's width: inlined whole into each form, so that
// every step of the lanes is compiled for the form's processor.
__attribute__((always_inline)) inline void DecodeSpanOfWidth(const TDecodeTable& table,
                                                             TDecodeAhead& ahead,
                                                             const uint8_t* data, uint64_t& pos,
                                                             uint64_t limit, uint8_t*& out) {
  switch (table.Bits) {
    case 9: return DecodeSpanOf<9>(table, ahead, data, pos, limit, out);
    case 10: return DecodeSpanOf<10>(table, ahead, data, pos, limit, out);
    case 11: return DecodeSpanOf<11>(table, ahead, data, pos, limit, out);
    case 12: return DecodeSpanOf<12>(table, ahead, data, pos, limit, out);
    default: return DecodeSpanOf<kLookupBits>(table, ahead, data, pos, limit, out);
  }
}

}  // namespace
}  // namespace squeeze
