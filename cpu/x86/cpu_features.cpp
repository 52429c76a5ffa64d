// The x86 probe. The compiler's run-time support asks the processor
// (CPUID) and the system (XGETBV: whether it saves the wide registers), so
// a feature counts only where both allow it.
#include "cpu_features.h"

namespace cpu {

uint32_t DetectFeatures() {
  __builtin_cpu_init();  // may run before the run-time's own constructors
  const struct {
    bool Present;
    TFeature Feature;
  } probes[] = {
      {__builtin_cpu_supports("avx2") != 0, kAvx2},
      {__builtin_cpu_supports("pclmul") != 0, kPclmul},
      {__builtin_cpu_supports("avx512f") != 0, kAvx512F},
      {__builtin_cpu_supports("avx512bw") != 0, kAvx512BW},
      {__builtin_cpu_supports("avx512vbmi") != 0, kAvx512Vbmi},
      {__builtin_cpu_supports("gfni") != 0, kGfni},
      {__builtin_cpu_supports("vpclmulqdq") != 0, kVpclmulqdq},
      {__builtin_cpu_supports("bmi2") != 0, kBmi2},
  };
  uint32_t features = 0;
  for (const auto& probe : probes)
    if (probe.Present) features |= probe.Feature;
  return features;
}

}  // namespace cpu
