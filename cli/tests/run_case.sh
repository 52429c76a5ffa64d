#!/usr/bin/env bash
# Runs one case of the tool, cases/SUITE/NAME.sh, and compares what it
# printed and its exit status with the files beside it:
#
#   NAME.sh.stdout   its standard output (no file: none)
#   NAME.sh.stderr   its standard error (no file: none)
#   NAME.sh.exit     its exit status (no file: 0)
#
# The case runs under bash in a fresh empty folder of its own, with
# standard input from /dev/null, LC_ALL=C, TMPDIR a fresh folder beside
# it, and on PATH the tool under its three names (squeeze, unsqueeze,
# sqzcat) and datagen (datagen SIZE SEED: SIZE bytes of the tests' random
# data). In what it prints, the absolute names of its folder and of TMPDIR
# read as $PWD and $TMPDIR. A case that cannot run here says why on
# standard error and exits with 77: it is then skipped.
#
#   run_case.sh --tool PROGRAM --datagen PROGRAM [--set-exact-output] CASE
#
# --set-exact-output, or SQUEEZE_SET_EXACT_OUTPUT=1 in the environment,
# writes what the case printed and its status into the files beside it
# instead of comparing. SQUEEZE_CASE_WRAPPER, when set, is a command that
# runs the tool (say "valgrind --error-exitcode=99").
set -u

usage() {
  echo "usage: $0 --tool PROGRAM --datagen PROGRAM [--set-exact-output] CASE" >&2
  exit 2
}

tool= datagen= refresh= case=
[ "${SQUEEZE_SET_EXACT_OUTPUT:-}" != 1 ] || refresh=1
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --datagen) datagen=$2; shift 2 ;;
    --set-exact-output) refresh=1; shift ;;
    -*) usage ;;
    *) [ -z "$case" ] || usage; case=$1; shift ;;
  esac
done
[ -n "$tool" ] && [ -n "$datagen" ] && [ -n "$case" ] || usage
[ -f "$case" ] || { echo "$0: $case: no such case" >&2; exit 2; }
case=$(realpath "$case") tool=$(realpath "$tool") datagen=$(realpath "$datagen")

top=$(mktemp -d "${TMPDIR:-/tmp}/squeeze-case-XXXXXX") || exit 1
# A case may take its own permissions away.
trap 'chmod -R u+rwx "$top" 2>/dev/null; rm -rf "$top"' EXIT
mkdir "$top/bin" "$top/tool" "$top/work" "$top/tmp"

# The tool's names: links to the program, or scripts that run it through
# the wrapper; either way it sees the name it was called by.
for name in squeeze unsqueeze sqzcat; do
  ln -s "$tool" "$top/tool/$name"
  if [ -n "${SQUEEZE_CASE_WRAPPER:-}" ]; then
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$SQUEEZE_CASE_WRAPPER" "$top/tool/$name" >"$top/bin/$name"
    chmod +x "$top/bin/$name"
  else
    ln -s "$top/tool/$name" "$top/bin/$name"
  fi
done
ln -s "$datagen" "$top/bin/datagen"

(cd "$top/work" && PATH="$top/bin:$PATH" TMPDIR="$top/tmp" LC_ALL=C exec bash "$case") \
  </dev/null >"$top/stdout" 2>"$top/stderr"
echo $? >"$top/exit"

# The case's folders by the names it knows them by.
for stream in stdout stderr; do
  WORK=$top/work TMP=$top/tmp awk '
    function swap(line, from, to,   at, out) {
      out = ""
      while ((at = index(line, from)) > 0) {
        out = out substr(line, 1, at - 1) to
        line = substr(line, at + length(from))
      }
      return out line
    }
    { print swap(swap($0, ENVIRON["WORK"], "$PWD"), ENVIRON["TMP"], "$TMPDIR") }
  ' "$top/$stream" >"$top/$stream.shown"
  # awk ends the last line; a stream that did not end its own keeps so.
  if [ -s "$top/$stream" ] && [ "$(tail -c 1 "$top/$stream" | od -An -c | tr -d ' ')" != '\n' ]; then
    head -c -1 "$top/$stream.shown" >"$top/$stream.cut" && mv "$top/$stream.cut" "$top/$stream.shown"
  fi
done
mv "$top/stdout.shown" "$top/stdout"
mv "$top/stderr.shown" "$top/stderr"

if [ "$(cat "$top/exit")" = 77 ] && [ "$(cat "$case.exit" 2>/dev/null)" != 77 ]; then
  echo "skipped: $(cat "$top/stderr")"
  exit 77
fi

if [ -n "$refresh" ]; then
  for result in stdout stderr exit; do
    if [ -s "$top/$result" ] && ! { [ $result = exit ] && [ "$(cat "$top/exit")" = 0 ]; }; then
      cp "$top/$result" "$case.$result"
    else
      rm -f "$case.$result"
    fi
  done
  echo "$case: expected output set"
  exit 0
fi

[ -f "$case.exit" ] || echo 0 >"$top/expected-exit"
failed=
for result in stdout stderr exit; do
  expected=$case.$result
  if [ ! -f "$expected" ]; then
    expected=$top/expected-$result
    [ -f "$expected" ] || : >"$expected"
  fi
  if ! cmp -s "$expected" "$top/$result"; then
    echo "--- $result differs:"
    diff -u --label "expected $result" --label "actual $result" "$expected" "$top/$result"
    failed=1
  fi
done
[ -z "$failed" ] || { echo "$case: FAILED (refresh the expected files with --set-exact-output)"; exit 1; }
