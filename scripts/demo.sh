#!/usr/bin/env bash
# Packs and unpacks FILE (a copy of it, in build/demo) through the
# libraries' exports and shows what happened.
set -euo pipefail
file="${1:?usage: scripts/demo.sh FILE}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target roundtrip >/dev/null
mkdir -p "$root/build/demo"
copy="$root/build/demo/$(basename "$file")"
cp "$file" "$copy"
rm -f "$copy.sqz" "$copy.unpacked"
"$root/build/bin/roundtrip" "$copy"
ls -l "$copy" "$copy.sqz" "$copy.unpacked"
