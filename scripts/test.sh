#!/usr/bin/env bash
# Builds the libraries and runs the whole test suite on Linux, then the
# suites of the cross builds whose compilers and emulators are installed
# (.ci/run installs them all): the 32-bit and 64-bit Windows DLLs under
# Wine, and Linux on 64-bit ARM under qemu-aarch64. Ends with what ran,
# how long it took, and what was skipped and why.
#
#     scripts/test.sh [--require-all]
#
# With --require-all, a skipped suite is a failure (for CI).
set -euo pipefail
cd "$(dirname "$0")/.."
require_all=false
case "${1-}" in
  "") ;;
  --require-all) require_all=true ;;
  *) echo "usage: $0 [--require-all]" >&2; exit 64 ;;
esac

ran=()
skipped=()

# Runs the configure, build and test presets of one name, timed; extra
# arguments go to ctest.
run_preset() {  # preset label [ctest argument...]
  local start=$SECONDS preset=$1 label=$2
  shift 2
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$(nproc)" "$@"
  ran+=("$label: $((SECONDS - start)) s")
}

# The first tool of the list that is not installed, with its package.
missing() {  # tool=package...
  local pair
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null || { echo "${pair%%=*} (${pair#*=})"; return; }
  done
}

# Runs a cross build's preset when its tools are installed.
cross_preset() {  # preset tool=package...
  local preset="$1" lacking
  shift
  lacking="$(missing "$@")"
  if [ -n "$lacking" ]; then
    skipped+=("$preset: $lacking is not installed")
  else
    # Under load an emulator now and then fails to start a program at all
    # (Wine's server, qemu): a test that fails is run once more, and fails
    # the suite only if it fails again.
    run_preset "$preset" "$preset" --repeat until-pass:2
  fi
}

# The Linux suite: every test but the large-file test.
run_preset default Linux

# 64-bit Wine installs its loader outside the search path.
PATH="$PATH:/usr/lib/wine"
cross_preset windows i686-w64-mingw32-g++-win32=g++-mingw-w64-i686 wine=wine32
cross_preset windows64 x86_64-w64-mingw32-g++-win32=g++-mingw-w64-x86-64 wine64=wine64
cross_preset linux-arm64 aarch64-linux-gnu-g++=g++-aarch64-linux-gnu qemu-aarch64=qemu-user

echo
printf 'ran     %s\n' "${ran[@]}"
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped %s\n' "${skipped[@]}"
  if $require_all; then exit 1; fi
fi
