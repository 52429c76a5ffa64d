/*
 * Probes once even if threads race; without CPU_X86, reports no features.
 */
#include "cpu_features.h"

namespace cpu {

#ifndef CPU_X86
uint32_t DetectFeatures() { return 0; }
#endif

uint32_t Features() {
  static const uint32_t features = DetectFeatures();
  return features;
}

}  // namespace cpu
