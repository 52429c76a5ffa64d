# A reader of the messages that stops early ends the tool by SIGPIPE at
# its next message, with no output in the making left.
for i in $(seq 100 199); do
  printf 'the quick brown fox jumps over the lazy dog, again and again\n' >f$i
done
squeeze -q -j 1 -r . || exit
before=$(ls -A)
squeeze -t -j 1 *.sqz | head -1
# Packing on while the messages' reader is gone.
for i in 0 1 2; do datagen $((3 << 20)) $i >big$i; done
squeeze -v -j 1 big0 big1 big2 2>&1 >/dev/null | head -c 1 >/dev/null
echo "packing: exit $?"
# Whatever of the packing got done, nothing else is there.
[ "$(ls -A | grep -v '^big[0-2]\(\.sqz\)\?$')" = "$before" ] || ls -A
