// The span decoder for processors with BMI2: the steps of
// decode_lanes_template.h compiled with shifts by a register that neither
// overwrite their source nor need the count in CL, so that each lookup's
// three shifts and its buffer's shift take a third fewer instructions.
#include "../decode_lanes_template.h"

namespace squeeze {

bool HasBmi2() { return cpu::HasFeatures(cpu::kBmi2); }

__attribute__((target("bmi2"), flatten)) void DecodeSpanBmi2(const TDecodeTable& table,
                                                             TDecodeAhead& ahead,
                                                             const uint8_t* data, uint64_t& pos,
                                                             uint64_t limit, uint8_t*& out) {
  DecodeSpanOfWidth(table, ahead, data, pos, limit, out);
}

}  // namespace squeeze
