// The processor's features, probed once for both libraries.
//
// One probe fills one bitmask the first time it is asked for; each family
// of kernels keeps a table of its forms, widest first, with the features
// each form needs, and takes the first form that the bitmask allows. The
// choice at run time, the tests and the benchmarks all read those tables.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define CPU_X86 1
#endif

namespace cpu {

enum TFeature : uint32_t {
  kAvx2 = 1u << 0,
  kPclmul = 1u << 1,
  kAvx512F = 1u << 2,
  kAvx512BW = 1u << 3,
  kAvx512Vbmi = 1u << 4,
  kGfni = 1u << 5,
  kVpclmulqdq = 1u << 6,
  kBmi2 = 1u << 7,
};

// The probe itself (x86/cpu_features.cpp; no features elsewhere).
uint32_t DetectFeatures();

// The features of this processor that its system lets programs use,
// probed on the first call.
uint32_t Features();

inline bool HasFeatures(uint32_t wanted) { return (Features() & wanted) == wanted; }

}  // namespace cpu
