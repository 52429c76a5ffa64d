# A named pipe, /dev/stdin or a process substitution is packed where the
# output is named otherwise: by -o, or to standard output.
set -e
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >a
squeeze a
squeeze -o sub.sqz <(cat a)
cmp a.sqz sub.sqz
squeeze -c /dev/stdin <a | cmp a.sqz -
mkfifo f
squeeze f || echo "f beside its output: exit $?"
cat a >f &
squeeze -o f.sqz f
cmp a.sqz f.sqz
cat a.sqz >f &
squeeze -t f
