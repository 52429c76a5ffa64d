// The exports called as a host calls them, with constant managed paths, and
// the message of the fatal run-time error as death tests expect it.
#pragma once

#include <squeeze/squeeze.h>

#include <string>

#include "test_support.h"

namespace test {

inline uint8_t Pack(const std::string& dest, const std::string& source) {
  return PACK_DLL_Compress(TManagedPath(dest).Get(), TManagedPath(source).Get());
}

inline uint8_t Unpack(const std::string& dest, const std::string& source) {
  return PACK_DLL_Decompress(TManagedPath(dest).Get(), TManagedPath(source).Get());
}

inline TPackInfo Info(const std::string& name) {
  TPackInfo info{};
  PACK_DLL_ReadHeaderEx(TManagedPath(name).Get(), &info);
  return info;
}

// "Runtime error NNN at XXXXXXXX" with N right-aligned in three places.
inline std::string RunErrorMessage(int n) {
  return "^Runtime error " + std::string(n < 10 ? "  " : n < 100 ? " " : "") + std::to_string(n) +
         " at [0-9A-F]{8}\n$";
}

}  // namespace test
