// A family of kernels keeps a table of its forms, widest first, each with
// the test of whether the processor runs it (cpu_features.h); the last,
// the portable form, runs everywhere.
#pragma once

namespace squeeze {

inline bool RunsEverywhere() { return true; }

}  // namespace squeeze
