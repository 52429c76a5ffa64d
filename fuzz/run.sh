#!/usr/bin/env bash
# Builds the fuzz targets with clang (the preset fuzz, in build-fuzz) and
# runs each for SECONDS (default 60) from its corpus in fuzz/corpus. Fails
# on a crash, a sanitizer report, a leak, an input that takes more than 2 s
# or a run above 256 MiB. The input that failed is copied into the target's
# corpus: commit it with the fix, so that every later run tries it first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# AddressSanitizer keeps up to 256 MB of freed blocks in quarantine; a small
# quarantine leaves the memory limit to what the library itself holds.
export ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1
failed=()
# The longest input of each target: the unpacking and round-trip targets
# reach the side-by-side lanes only with streams beyond about 12 KB.
declare -A max_len=([unpack]=65536 [header]=8192 [roundtrip]=65536)
for target in unpack header roundtrip; do
  corpus=fuzz/corpus/$target
  found=build-fuzz/found/$target
  artifacts=build-fuzz/artifacts/$target
  mkdir -p "$found" "$artifacts"
  echo "== ${target}_fuzzer, ${seconds} s"
  if ! build-fuzz/bin/"${target}"_fuzzer -max_total_time="$seconds" -timeout=2 -rss_limit_mb=256 \
      -max_len="${max_len[$target]}" -print_final_stats=1 -artifact_prefix="$artifacts/" "$found" "$corpus" \
      >"build-fuzz/$target.log" 2>&1; then
    tail -n 60 "build-fuzz/$target.log"
    cp "$artifacts"/* "$corpus"/ 2>/dev/null || true
    failed+=("$target")
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "build-fuzz/$target.log" | tail -n 2 || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (failing inputs copied into fuzz/corpus)"
  exit 1
fi
