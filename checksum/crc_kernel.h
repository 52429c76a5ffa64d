// The checksum register in memory, apart from any file.
//
// One step takes a byte b into the register r as
//     r = ((r << 8) | b) ^ T[r >> 24]
// with T the table of the reflected polynomial 0xEDB88320. The step is
// linear over GF(2): writing S(r) = (r << 8) ^ T[r >> 24], four bytes
// b0..b3 give S^4(r) ^ be32(b0..b3), because a byte entering at the bottom
// only moves up during the next three steps. S^k of a 32-bit word is the XOR
// of four table lookups, one per byte, so 16 bytes cost 16 lookups:
//     r' = S^16(r) ^ S^12(w0) ^ S^8(w1) ^ S^4(w2) ^ w3
// (wi the big-endian words of the block).
//
// Over n bytes, r_n = S^n(r_0) ^ sum_i S^(n-1-i)(b_i), and S^j of a byte is
// the XOR of S^j(e_k) over its set bits k. Gathering by bit k, the sum is
// sum_k M_k(S)(e_k), where M_k(y) = sum_i bit_k(b_i) y^(n-1-i) is the
// polynomial of the k-th bit of every byte. S satisfies its characteristic
// polynomial m(y), so M_k(S) = (M_k mod m)(S): eight polynomial remainders,
// which carry-less multiplication folds 128 or 512 bytes at a time. At the
// end, e_k = q_k(S) e_0 turns them into one remainder of sum_k q_k M_k and
// one evaluation at S. The starting register counts as four leading bytes,
// since feeding be32(r) into the register 0 gives r.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu_features.h"

namespace checksum {

constexpr uint32_t kFailure = 0xFFFFFFFFu;

// Entry i of the one-byte table: i put through eight steps of the rule
// "shift right by one, and XOR 0xEDB88320 when the bit shifted out was 1".
uint32_t TableEntry(uint8_t index);

// Feeds n bytes into register r and returns the new register: a folding
// form where the processor has one and n is large, else the portable one.
uint32_t Update(uint32_t r, const uint8_t* data, size_t n);

// Slicing by 16 bytes, as above, on any processor.
uint32_t UpdatePortable(uint32_t r, const uint8_t* data, size_t n);

// The folding forms (x86/crc_fold.cpp): n must be a multiple of
// kFoldBlock. UpdateFolded needs AVX2 and carry-less multiplication;
// UpdateFoldedWide needs AVX-512 (F, BW, VBMI), GFNI and VPCLMULQDQ and
// folds kWideSpan bytes at a time as four blocks side by side. Without its
// processor support a form must not be called.
inline constexpr size_t kFoldBlock = 128;
inline constexpr size_t kWideSpan = 4 * kFoldBlock;
inline constexpr size_t kFoldingMinimum = 256;  // below it the final reduction dominates

// The folding forms, widest first, each with the test of whether the
// processor runs it (none on processors other than x86).
using TFoldingForm = uint32_t (*)(uint32_t r, const uint8_t* data, size_t n);
struct TFoldingFormInfo {
  const char* Name;
  bool (*Available)();
  TFoldingForm Update;
};
#ifdef CPU_X86
bool HasFolding();
uint32_t UpdateFolded(uint32_t r, const uint8_t* data, size_t n);
bool HasWideFolding();
uint32_t UpdateFoldedWide(uint32_t r, const uint8_t* data, size_t n);
inline constexpr TFoldingFormInfo kFoldingForms[] = {{"AVX-512", HasWideFolding, UpdateFoldedWide},
                                                     {"AVX2", HasFolding, UpdateFolded}};
#else
inline constexpr std::array<TFoldingFormInfo, 0> kFoldingForms{};
#endif

// The form that Update uses from kFoldingMinimum bytes on: the first of
// kFoldingForms that the processor runs, or none (null).
TFoldingForm ChosenFolding();

// S^n(r): the register r moved on by n zero bytes. Since the step is
// linear, the register after bytes A and then B is
// ShiftBytes(Update(r, A), |B|) ^ Update(0, B): checksums of pieces taken
// apart, each from the register 0, join exactly in their order.
uint32_t ShiftBytes(uint32_t r, uint64_t n);

// The four zero-byte steps and the optional inversion that end a checksum.
uint32_t Finish(uint32_t r, bool invert);

}  // namespace checksum
