#!/usr/bin/env bash
# Builds the Debian packages as a packager would (GoogleTest hidden, so the
# tests must switch themselves off), checks them with lintian, installs them
# with dpkg and uses them as a user would: the installed tool packs and
# unpacks a file, and the example host builds against the installed
# development package with find_package and with pkg-config, and the
# system's Python imports the installed package and packs with it. The packages
# are removed again on the way out. Run as root (CI does).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-packages"
work="$(mktemp -d)"
packages=(libsqueeze1 libsqueeze-dev squeeze python3-squeeze)

cleanup() {
  dpkg -r "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$build"
# The compiler and linker flags of a Debian package build (hardening).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all CFLAGS CXXFLAGS LDFLAGS CPPFLAGS
CFLAGS="$(dpkg-buildflags --get CFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
CFLAGS="$CFLAGS $CPPFLAGS"
CXXFLAGS="$CXXFLAGS $CPPFLAGS"
# The preset packages: Release, installed under /usr, GoogleTest hidden,
# the Python package for the system's interpreter.
(cd "$root" && cmake --preset packages) | tee "$work/configure.log"
grep -q "tests off: GoogleTest not found" "$work/configure.log"
(cd "$root" && cmake --build --preset packages)
(cd "$build" && cpack -G DEB >/dev/null)

debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls "$build"/${package}_*.deb)")
done
# Errors and warnings fail; the info-level tags left are explained in
# docs/testing.md.
lintian --fail-on error,warning "${debs[@]}"

dpkg -i "${debs[@]}"

# The installed tool, from the search path.
head -c 200000 /usr/include/stdio.h /usr/include/stdlib.h > "$work/sample" || true
cp "$work/sample" "$work/original"
squeeze pack "$work/sample"
rm "$work/sample"
squeeze unpack "$work/sample.sqz"
cmp "$work/original" "$work/sample"

# The example host against the installed development package.
cmake -S /usr/share/doc/libsqueeze-dev/examples -B "$work/example" -G Ninja >/dev/null
cmake --build "$work/example" >/dev/null
cp "$work/original" "$work/by-cmake"
"$work/example/roundtrip" "$work/by-cmake"
cmp "$work/original" "$work/by-cmake.unpacked"

# shellcheck disable=SC2046
cc -o "$work/roundtrip-pc" /usr/share/doc/libsqueeze-dev/examples/roundtrip.c \
  $(pkg-config --cflags --libs squeeze)
cp "$work/original" "$work/by-pkg-config"
"$work/roundtrip-pc" "$work/by-pkg-config"
cmp "$work/original" "$work/by-pkg-config.unpacked"
# The Python package, from the system's site folder (not the tree's).
(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c '
import sys, squeeze
assert squeeze.__file__.startswith("/usr/lib/python3/dist-packages/"), squeeze.__file__
data = open(sys.argv[1], "rb").read()
squeeze.pack_file(sys.argv[1], sys.argv[1] + ".py.sqz")
assert squeeze.decompress(open(sys.argv[1] + ".py.sqz", "rb").read()) == data
assert squeeze.read_header(sys.argv[1] + ".py.sqz").checksum == squeeze.checksum(data)
' "$work/original")
echo "packages: lintian clean, installed, tool, example host and Python package work"
