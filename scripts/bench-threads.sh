#!/usr/bin/env bash
# Times the tool packing one file on several numbers of threads, beside
# `zstd -T0 -1` and `pigz -p N -H` where they are installed, the tools
# alternating within each round; the output goes to a folder of its own
# (tmpfs is best, so that no disk is timed). Prints every timed process
# (wall seconds, user and system seconds, peak resident memory), the
# medians over the rounds, and the load of the machine before each round.
#
#     scripts/bench-threads.sh TOOL FILE OUTDIR [ROUNDS [THREADS...]]
#
# Defaults: 5 rounds, threads 1 4 8 15. The file is read once first so
# that the page cache holds it.
set -euo pipefail
[ $# -ge 3 ] || { sed -n 2,12p "$0" | sed 's/^# \{0,1\}//'; exit 2; }
tool=$1 file=$2 out=$3 rounds=${4:-5}
shift $(($# < 4 ? $# : 4))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 4 8 15)
cores=$(nproc)
mkdir -p "$out"
cat "$file" > /dev/null
raw=$(mktemp)
trap 'rm -f "$raw" "$out/bench.sqz" "$out/bench.zst" "$out/bench.gz"' EXIT

run() {  # NAME COMMAND...
  local name=$1; shift
  sync
  /usr/bin/time -a -o "$raw" -f "$name %e %U %S %M" "$@"
}

for round in $(seq "$rounds"); do
  echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for t in "${threads[@]}"; do
    run "squeeze-T$t" "$tool" -T"$t" -f -o "$out/bench.sqz" "$file"
  done
  if command -v zstd > /dev/null; then
    run "zstd-T0-1" zstd -q -f -T0 -1 "$file" -o "$out/bench.zst"
  fi
  if command -v pigz > /dev/null; then
    run "pigz-p$cores-H" sh -c 'pigz -p "$1" -H -c "$2" > "$3"' sh "$cores" "$file" "$out/bench.gz"
  fi
done
echo "every process: name, wall s, user s, system s, peak KiB"
cat "$raw"
echo "medians: name, wall s, peak MiB"
awk '{ wall[$1] = wall[$1] " " $2; if ($5 > rss[$1]) rss[$1] = $5; if (!seen[$1]++) order[++n] = $1 }
     END {
       for (i = 1; i <= n; ++i) {
         k = order[i]; m = split(substr(wall[k], 2), v, " ")
         for (a = 1; a <= m; ++a) for (b = a + 1; b <= m; ++b) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
         med = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
         printf "%-14s %6.2f %6.1f\n", k, med, rss[k] / 1024
       }
     }' "$raw"
