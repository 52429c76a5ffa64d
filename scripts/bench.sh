#!/usr/bin/env bash
# Builds a Release tree and times packing and unpacking against pigz, zstd,
# gzip and cp, one process per operation, alternating the tools within each
# round: large files one at a time, and a tree of many small real files
# (documentation, manual pages, headers), which the library packs and
# unpacks file after file in one process and each tool takes in one
# command. Prints a table and writes it, with a chart, to the output
# folder; then runs the microbenchmarks (when Google Benchmark is
# installed) into micro.txt there, and, where the Python package was built,
# its part (python.txt: the corpus in memory against zlib and lzma, the
# cost of a call, two threads). Where the mingw-w64 compilers and Wine
# are installed, the large files are also timed through the 32-bit and
# 64-bit Windows DLLs under Wine beside the Linux build, into windows.txt.
#
#     scripts/bench.sh [--size MB] [--files N] [--runs N] [--out DIR] [--no-micro]
#
# Defaults: 64 MB per file, 5000 small files, 7 runs, build-bench/results;
# a size or a number of files of 0 leaves that part out, --no-micro the
# microbenchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mb=64
many=5000
runs=7
micro=1
out="$root/build-bench/results"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mb="$2"; shift 2 ;;
    --files) many="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --no-micro) micro=0; shift ;;
    *) echo "usage: $0 [--size MB] [--files N] [--runs N] [--out DIR] [--no-micro]" >&2; exit 64 ;;
  esac
done
[ "$runs" -ge 5 ] || { echo "$0: at least 5 runs, for a median" >&2; exit 64; }
for tool in pigz zstd gzip gnuplot; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSQUEEZE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
bin="$build/bin"
mkdir -p "$out/corpus" "$out/work"
corpus="$out/corpus"
work="$out/work"
: > "$out/table.txt"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
plots=()  # gnuplot commands, one plot each

# Each command starts with the files of the ones before written out, so
# that none pays for the writeback of another's output.
time_it() {  # raw file tool stdout command...
  local raw="$1" file="$2" tool="$3" stdout="$4"
  shift 4
  local line
  sync
  line="$("$bin/runproc" "$stdout" "$@")" || { echo "$0: $tool failed on $file" >&2; exit 1; }
  echo "$file $tool $line" >> "$raw"
}

# The medians of an awk program's raw lines ("file tool seconds peak-KiB").
median_awk='
  function median(key,   n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = times[key, i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }'

if [ "$size_mb" -gt 0 ]; then
  bytes=$((size_mb * 1000 * 1000))
  # The corpus: made once per size, reused by later runs.
  make_file() {  # kind name
    local file="$corpus/$2"
    [ -f "$file" ] && [ "$(stat -c %s "$file")" = "$bytes" ] && return
    case "$1" in
      text) find /usr/include /usr/share -type f \( -name '*.h' -o -name '*.txt' -o -name '*.html' \
              -o -name '*.py' -o -name '*.pl' -o -name '*.xml' -o -name '*.css' -o -name '*.js' \) \
              -size -4M 2>/dev/null | LC_ALL=C sort | "$bin/corpus" files "$bytes" "$file" ;;
      binary) find /usr/lib/x86_64-linux-gnu /usr/lib /usr/bin -maxdepth 1 -type f \
                \( -name '*.so*' -o -perm -u+x \) -size -64M 2>/dev/null | LC_ALL=C sort |
                "$bin/corpus" files "$bytes" "$file" ;;
      *) "$bin/corpus" "$1" "$bytes" "$file" ;;
    esac
  }
  files="text binary skewed random repeat base64"
  for f in $files; do make_file "$f" "$f"; done

  raw="$out/raw.txt"
  : > "$raw"

  for f in $files; do
    src="$corpus/$f"
    w="$work/$f"
    echo "timing $f ($size_mb MB, $runs runs)" >&2
    for ((run = 1; run <= runs; run++)); do
      rm -f "$w".*
      time_it "$raw" "$f" sqz-pack - "$bin/sqz" pack "$src" "$w.sqz"
      time_it "$raw" "$f" pigz-H "$w.gz" pigz -H -p 1 -c "$src"
      time_it "$raw" "$f" zstd-1 - zstd -1 -T1 -q -f "$src" -o "$w.zst"
      time_it "$raw" "$f" gzip-1 "$w.gzip" gzip -1 -c "$src"
      time_it "$raw" "$f" cp - cp "$src" "$w.copy"
      time_it "$raw" "$f" sqz-unpack - "$bin/sqz" unpack "$w.sqz" "$w.sqz.out"
      time_it "$raw" "$f" pigz-d "$w.gz.out" pigz -d -c "$w.gz"
      time_it "$raw" "$f" zstd-d - zstd -d -q -f "$w.zst" -o "$w.zst.out"
      time_it "$raw" "$f" gzip-d "$w.gzip.out" gzip -d -c "$w.gzip"
    done
    for o in sqz.out gz.out zst.out gzip.out; do
      cmp -s "$src" "$w.$o" || { echo "$0: $f.$o differs from the source" >&2; exit 1; }
    done
    echo "$f entropy $("$bin/corpus" entropy "$src")" >> "$out/sizes.tmp"
    for packed in sqz gz zst gzip; do
      echo "$f $packed $(stat -c %s "$w.$packed")" >> "$out/sizes.tmp"
    done
    rm -f "$w".*
  done
  mv "$out/sizes.tmp" "$out/sizes.txt"

  # Medians, ratios and the table (also kept as table.txt) and chart data.
  awk -v bytes="$bytes" -v files="$files" "$median_awk"'
    FILENAME ~ /raw/ { key = $1 SUBSEP $2; times[key, ++count[key]] = $3; if ($4 > peak[key]) peak[key] = $4; next }
    { size[$1, $2] = $3 }
    END {
      nf = split(files, names, " ")
      printf "%-7s %-11s %9s %9s %9s %13s %8s\n", "file", "operation", "median s", "MB/s", "peak MiB", "size bytes", "size %" > "/dev/stdout"
      for (k = 1; k <= nf; k++) {
        f = names[k]
        split("sqz-pack pigz-H zstd-1 gzip-1 cp sqz-unpack pigz-d zstd-d gzip-d", tools, " ")
        for (t = 1; t <= 9; t++) {
          tool = tools[t]; key = f SUBSEP tool; m[tool] = median(key)
          packed = tool == "sqz-pack" ? "sqz" : tool == "pigz-H" ? "gz" : tool == "zstd-1" ? "zst" : tool == "gzip-1" ? "gzip" : ""
          sz = packed == "" ? "" : sprintf("%13d %7.2f%%", size[f, packed], 100 * size[f, packed] / bytes)
          printf "%-7s %-11s %9.4f %9.1f %9.1f %s\n", f, tool, m[tool], bytes / m[tool] / 1e6, peak[key] / 1024, sz
        }
        printf "%-7s order-0 entropy %.4f bits per byte: %d bytes, %.2f%%\n", f, size[f, "entropy"], size[f, "entropy"] * bytes / 8, 100 * size[f, "entropy"] / 8
        printf "%-7s pack time / pigz -H %.3f, / zstd -1 %.3f, / gzip -1 %.3f, / cp %.2f\n", f, m["sqz-pack"] / m["pigz-H"], m["sqz-pack"] / m["zstd-1"], m["sqz-pack"] / m["gzip-1"], m["sqz-pack"] / m["cp"]
        printf "%-7s unpack time / pigz -d %.3f, / zstd -d %.3f, / gzip -d %.3f, / cp %.2f\n", f, m["sqz-unpack"] / m["pigz-d"], m["sqz-unpack"] / m["zstd-d"], m["sqz-unpack"] / m["gzip-d"], m["sqz-unpack"] / m["cp"]
        unpack[f] = m["sqz-unpack"]
        if (f == "base64" && "text" in unpack) printf "%-7s unpack time / the text file'"'"'s %.3f\n", f, unpack[f] / unpack["text"]
        printf "\n"
        mbs = bytes / 1e6
        printf "%s %.1f %.1f %.1f %.1f %.1f\n", f, mbs / m["sqz-pack"], mbs / m["pigz-H"], mbs / m["zstd-1"], mbs / m["gzip-1"], mbs / m["cp"] > chart_pack
        printf "%s %.1f %.1f %.1f %.1f %.1f\n", f, mbs / m["sqz-unpack"], mbs / m["pigz-d"], mbs / m["zstd-d"], mbs / m["gzip-d"], mbs / m["cp"] > chart_unpack
      }
    }' chart_pack="$out/pack.dat" chart_unpack="$out/unpack.dat" "$out/raw.txt" "$out/sizes.txt" | tee -a "$out/table.txt"

  echo "CPU: $cpu, $(nproc) cores; $size_mb MB per file, median of $runs runs" | tee -a "$out/table.txt"
  plots+=("set title 'pack, $size_mb MB files: MB/s of source (log scale)'; set logscale y
plot '$out/pack.dat' using 2:xtic(1) title 'squeeze', '' using 3 title 'pigz -H -p 1', '' using 4 title 'zstd -1 -T1', '' using 5 title 'gzip -1', '' using 6 title 'cp'"
          "set title 'unpack, $size_mb MB files (squeeze includes the checksum of the destination)'; set logscale y
plot '$out/unpack.dat' using 2:xtic(1) title 'squeeze', '' using 3 title 'pigz -d', '' using 4 title 'zstd -d', '' using 5 title 'gzip -d', '' using 6 title 'cp'")

  # The Windows part, where the cross compilers and Wine are installed: the
  # same files packed and unpacked through the 32-bit and the 64-bit DLLs
  # under Wine, one process per operation, beside the Linux build in the same
  # rounds. A Wine process's start-up (loader, prefix services, the DLLs'
  # loading) is timed as the pack of an empty file and its median subtracted
  # from each median. Each build packs to the same bytes as the Linux one.
  PATH="$PATH:/usr/lib/wine"  # where 64-bit Wine keeps its loader
  windows_tools="i686-w64-mingw32-gcc-win32 x86_64-w64-mingw32-gcc-win32 wine wine64 wineserver"
  windows_missing=""
  for tool in $windows_tools; do command -v "$tool" >/dev/null || windows_missing="$windows_missing $tool"; done
  if [ -n "$windows_missing" ]; then
    echo "Windows part skipped:$windows_missing not installed (g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine, wine32, wine64)" >&2
    rm -f "$out/windows.txt"
  else
    declare -A loader=([win32]=wine [win64]=wine64) toolchain=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)
    wine_run() {  # build command...
      local tree="$build-$1"
      shift
      env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all \
        "WINEDLLOVERRIDES=mscoree,mshtml=" "$@"
    }
    stop_wineservers() {
      for w in win32 win64; do [ -d "$build-$w/wineprefix" ] && wine_run "$w" wineserver -k 2>/dev/null; done
      return 0
    }
    trap stop_wineservers EXIT
    for w in win32 win64; do
      cmake -S "$root" -B "$build-$w" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSQUEEZE_BUILD_TESTS=OFF \
        --toolchain "$root/cmake/toolchains/${toolchain[$w]}.cmake" >/dev/null
      cmake --build "$build-$w" >/dev/null
      # The server stays up between the timed processes (it fails only when
      # one is up already).
      mkdir -p "$build-$w/wineprefix"
      wine_run "$w" wineserver -p 2>/dev/null || true
      [ -f "$build-$w/wineprefix/system.reg" ] || wine_run "$w" "${loader[$w]}" wineboot -i >/dev/null 2>&1
    done
    windows_path() { printf 'Z:%s' "${1//\//\\}"; }
    wine_time() {  # file label build sqz-arguments...
      local file="$1" label="$2" w="$3" line
      shift 3
      line="$(wine_run "$w" "$bin/runproc" - "${loader[$w]}" "$build-$w/bin/sqz.exe" "$@")" ||
        { echo "$0: $w $label failed on $file" >&2; exit 1; }
      echo "$file $w-$label $line" >> "$out/windows-raw.txt"
    }
    : > "$out/windows-raw.txt"
    : > "$work/empty"
    for f in $files; do
      src="$corpus/$f"
      w_="$work/$f"
      echo "timing $f under Wine ($size_mb MB, $runs runs)" >&2
      for ((run = 1; run <= runs; run++)); do
        rm -f "$w_".*
        for w in win32 win64; do
          wine_time "$f" pack-empty "$w" pack "$(windows_path "$work/empty")" "$(windows_path "$work/empty.$w.sqz")"
          wine_time "$f" pack "$w" pack "$(windows_path "$src")" "$(windows_path "$w_.$w.sqz")"
          wine_time "$f" unpack "$w" unpack "$(windows_path "$w_.$w.sqz")" "$(windows_path "$w_.$w.out")"
        done
        line="$("$bin/runproc" - "$bin/sqz" pack "$src" "$w_.sqz")"
        echo "$f linux-pack $line" >> "$out/windows-raw.txt"
        line="$("$bin/runproc" - "$bin/sqz" unpack "$w_.sqz" "$w_.out")"
        echo "$f linux-unpack $line" >> "$out/windows-raw.txt"
      done
      for w in win32 win64; do
        cmp -s "$w_.sqz" "$w_.$w.sqz" || { echo "$0: $f packed by $w differs from the Linux build's" >&2; exit 1; }
        cmp -s "$src" "$w_.$w.out" || { echo "$0: $f unpacked by $w differs from the source" >&2; exit 1; }
      done
      rm -f "$w_".*
    done
    stop_wineservers
    trap - EXIT
    awk -v bytes="$bytes" -v files="$files" "$median_awk"'
      { key = $2; times[key, ++count[key]] = $3; key = $1 SUBSEP $2; times[key, ++count[key]] = $3 }
      END {
        start["win32"] = median("win32-pack-empty"); start["win64"] = median("win64-pack-empty")
        printf "Wine start-up (pack of an empty file), median, subtracted below: 32-bit %.4f s, 64-bit %.4f s\n\n", start["win32"], start["win64"]
        printf "%-7s %-7s %9s %8s %9s %8s %9s %8s %9s\n", "file", "op", "Linux s", "MB/s", "win32 s", "MB/s", "win64 s", "MB/s", "w32/w64"
        nf = split(files, names, " ")
        for (k = 1; k <= nf; k++) {
          f = names[k]
          for (o = 1; o <= 2; o++) {
            op = o == 1 ? "pack" : "unpack"
            l = median(f SUBSEP "linux-" op)
            a = median(f SUBSEP "win32-" op) - start["win32"]
            b = median(f SUBSEP "win64-" op) - start["win64"]
            printf "%-7s %-7s %9.4f %8.1f %9.4f %8.1f %9.4f %8.1f %9.2f\n", f, op, l, bytes / l / 1e6, a, bytes / a / 1e6, b, bytes / b / 1e6, a / b
          }
        }
      }' "$out/windows-raw.txt" | tee "$out/windows.txt"
    echo "$(wine --version); CPU: $cpu, $(nproc) cores; $size_mb MB per file, median of $runs runs" | tee -a "$out/windows.txt"
  fi
fi

# Many small files: the tree is made once per number of files. The
# library's host packs the N-th file to N.sqz in folders of 100, as the
# tree has them; each tool packs
# every file beside itself in one command, the originals are then removed
# (not timed) and the packed files unpacked in one command. gzip is forced,
# as it leaves alone the manual pages, whose names end in .gz.
if [ "$many" -gt 0 ]; then
  tree="$corpus/tree-$many"
  if [ ! -d "$tree" ]; then
    rm -rf "$tree.new"
    find /usr/share/doc /usr/share/man /usr/include -type f 2>/dev/null | LC_ALL=C sort |
      "$bin/corpus" tree "$many" 262144 "$tree.new"
    mv "$tree.new" "$tree"
  fi
  mapfile -t names < <(cd "$tree" && find . -type f | LC_ALL=C sort)
  printf "$tree/%s\n" "${names[@]}" > "$out/many.list"
  tree_bytes=$(cd "$tree" && du -cb --apparent-size "${names[@]}" | tail -n 1 | cut -f1)
  # One job at a time, also once the tool can run several.
  jobs=()
  if "$bin/squeeze" --help 2>&1 | grep -q -- '-j'; then jobs=(-j 1); fi
  m="$work/many"
  raw="$out/many-raw.txt"
  : > "$raw"
  remove_sources() { (cd "$1" && rm -- "${names[@]}"); }
  in_copy() {  # folder tool suffix-of-its-files command...
    local dir="$1" tool="$2" suffix="$3"
    shift 3
    (cd "$dir" && time_it "$raw" many "$tool" - "$@" "${names[@]/%/$suffix}")
  }
  echo "timing $many small files ($runs runs)" >&2
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$m"
    mkdir -p "$m/lib"
    for t in sqz zst gz; do cp -r "$tree" "$m/$t"; done
    time_it "$raw" many lib-pack - "$bin/sqzmany" pack "$out/many.list" "$m/lib"
    in_copy "$m/sqz" sqz-pack "" "$bin/squeeze" pack "${jobs[@]}" -q
    in_copy "$m/zst" zstd-1 "" zstd -1 -T1 -q
    in_copy "$m/gz" gzip-1 "" gzip -1 -k -f
    time_it "$raw" many cp - cp -r "$tree" "$m/cp"
    remove_sources "$m/sqz"
    remove_sources "$m/zst"
    remove_sources "$m/gz"
    time_it "$raw" many lib-unpack - "$bin/sqzmany" unpack "$out/many.list" "$m/lib"
    in_copy "$m/sqz" sqz-unpack .sqz "$bin/squeeze" unpack "${jobs[@]}" -q
    in_copy "$m/zst" zstd-d .zst zstd -d -q
    in_copy "$m/gz" gzip-d .gz gzip -d -k
  done
  # Each output as its source: the library's in the order of the list, the
  # tools' by name once the packed files are gone.
  numbered=$(for ((n = 0; n < ${#names[@]}; n++)); do echo "$((n / 100))/$n"; done)
  (cd "$m/lib" && stat -c %s $numbered && cat $numbered) |
    cmp -s - <(cd "$tree" && stat -c %s "${names[@]}" && cat "${names[@]}") ||
    { echo "$0: the library's outputs differ from their sources" >&2; exit 1; }
  declare -A sizes
  for t in sqz zst gz; do
    sizes[$t]=$(cd "$m/$t" && du -cb --apparent-size "${names[@]/%/.$t}" | tail -n 1 | cut -f1)
    (cd "$m/$t" && rm -- "${names[@]/%/.$t}")
    diff -rq "$tree" "$m/$t" >&2 || { echo "$0: $t: the outputs differ from their sources" >&2; exit 1; }
  done
  lib_bytes=$(find "$m/lib" -name '*.sqz' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  rm -rf "$m"

  awk "$median_awk"'
    { key = $2; times[key, ++count[key]] = $3 }
    END {
      split("lib-pack sqz-pack zstd-1 gzip-1 cp lib-unpack sqz-unpack zstd-d gzip-d", tools, " ")
      printf "%-11s %11s %9s\n", "many files", "operation", "µs/file"
      for (t = 1; t <= 9; t++) { m[tools[t]] = median(tools[t]); printf "%-11s %11s %9.1f\n", "", tools[t], 1e6 * m[tools[t]] / n }
      printf "library pack / cp %.2f, unpack / cp %.2f\n", m["lib-pack"] / m["cp"], m["lib-unpack"] / m["cp"]
      printf "tool pack / zstd -1 %.3f, / gzip -1 %.3f, / cp %.2f\n", m["sqz-pack"] / m["zstd-1"], m["sqz-pack"] / m["gzip-1"], m["sqz-pack"] / m["cp"]
      printf "tool unpack / zstd -d %.3f, / gzip -d %.3f, / cp %.2f\n", m["sqz-unpack"] / m["zstd-d"], m["sqz-unpack"] / m["gzip-d"], m["sqz-unpack"] / m["cp"]
      printf "sizes: source %d bytes; squeeze %.2f%% (library %.2f%%), zstd -1 %.2f%%, gzip -1 %.2f%%\n", bytes, 100 * sqz / bytes, 100 * lib / bytes, 100 * zst / bytes, 100 * gz / bytes
      printf "pack %.1f %.1f %.1f %.1f %.1f\n", 1e6 * m["lib-pack"] / n, 1e6 * m["sqz-pack"] / n, 1e6 * m["zstd-1"] / n, 1e6 * m["gzip-1"] / n, 1e6 * m["cp"] / n > chart
      printf "unpack %.1f %.1f %.1f %.1f %.1f\n", 1e6 * m["lib-unpack"] / n, 1e6 * m["sqz-unpack"] / n, 1e6 * m["zstd-d"] / n, 1e6 * m["gzip-d"] / n, 1e6 * m["cp"] / n > chart
    }' n="$many" bytes="$tree_bytes" sqz="${sizes[sqz]}" lib="$lib_bytes" zst="${sizes[zst]}" gz="${sizes[gz]}" \
      chart="$out/many.dat" "$raw" | tee -a "$out/table.txt"
  echo "CPU: $cpu, $(nproc) cores; $many files, $tree_bytes bytes, median of $runs runs" | tee -a "$out/table.txt"
  plots+=("set title 'many small files ($many, $tree_bytes bytes): µs per file'; unset logscale y
plot '$out/many.dat' using 2:xtic(1) title 'squeeze, library', '' using 3 title 'squeeze tool${jobs:+ -j 1}', '' using 4 title 'zstd -1 -T1 / -d', '' using 5 title 'gzip -1 / -d', '' using 6 title 'cp -r'")
fi

if [ ${#plots[@]} -gt 0 ]; then
  {
    echo "set terminal pngcairo size 1200,$((400 * ${#plots[@]})) noenhanced"
    echo "set output '$out/bench.png'"
    echo "set multiplot layout ${#plots[@]},1 title '$cpu, $(nproc) cores, median of $runs runs'"
    echo "set style data histogram; set style histogram clustered gap 1; set style fill solid border -1"
    echo "set key outside right; set grid ytics"
    printf '%s\n' "${plots[@]}"
    echo "unset multiplot"
  } | gnuplot
fi
# The Python package on the large part's corpus, in memory.
python_package="$build/python"
if [ -f "$build/CMakeCache.txt" ] && ls "$python_package"/squeeze/_squeeze.*.so >/dev/null 2>&1; then
  echo "the Python package" >&2
  python_files=()
  if [ "$size_mb" -gt 0 ]; then for f in $files; do python_files+=("$corpus/$f"); done; fi
  interpreter="$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")"
  PYTHONPATH="$python_package" "$interpreter" "$root/python/benchmarks/bench.py" "$runs" "${python_files[@]}" |
    tee "$out/python.txt"
  echo "CPU: $cpu, $(nproc) cores; $("$interpreter" --version); median of $runs runs" | tee -a "$out/python.txt"
else
  echo "Python part skipped: the package was not built (python3-dev)" >&2
  rm -f "$out/python.txt"
fi
# The decoder's file benchmarks read the large part's corpus.
if [ "$micro" = 1 ] && [ -x "$bin/kernels_bench" ]; then
  echo "microbenchmarks" >&2
  files_env=()
  [ "$size_mb" -gt 0 ] && files_env=(SQUEEZE_BENCH_CORPUS="$corpus")
  for b in kernels_bench calls_bench; do
    env "${files_env[@]}" "$bin/$b" --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true 2>&1
  done | tee "$out/micro.txt"
fi
echo "table: $out/table.txt, chart: $out/bench.png" >&2
if [ -f "$out/python.txt" ]; then echo "Python table: $out/python.txt" >&2; fi
if [ -f "$out/windows.txt" ]; then echo "Windows table: $out/windows.txt" >&2; fi
