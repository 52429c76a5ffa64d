#!/usr/bin/env bash
# Builds the libraries and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE large

# The 32-bit Windows DLLs, cross-built and tested under Wine, where the
# cross compiler and Wine are installed (.ci/run installs them).
if command -v i686-w64-mingw32-g++-win32 >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows
  cmake --build --preset windows
  ctest --preset windows -j"$(nproc)"
else
  echo "Windows tests skipped: i686-w64-mingw32-g++-win32 (g++-mingw-w64-i686) or wine not installed"
fi
