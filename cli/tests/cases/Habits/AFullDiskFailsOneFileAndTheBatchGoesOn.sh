# A full disk for real: a small file system of a private mount namespace.
unshare -m true 2>/dev/null || { echo "cannot make a mount namespace here (needs root and unshare)" >&2; exit 77; }
mkdir src small
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >src/a
datagen 300000 8 >src/b.bin
cat src/a src/a >src/c
unshare -m bash -c '
  mount -t tmpfs -o size=512k none small 2>/dev/null || { echo "cannot mount a file system here" >&2; exit 77; }
  cp src/* small/
  cd small
  squeeze -j 1 a b.bin c
  echo "status $?"
  ls -A
  squeeze -t a.sqz c.sqz'
