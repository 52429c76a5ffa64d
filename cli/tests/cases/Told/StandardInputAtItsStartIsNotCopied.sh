# A file at its start is packed where it is, with no copy: under a limit of
# the file size far below its own, with the packed data going to a pipe,
# it packs, while the rest of one that stands partway is copied into
# TMPDIR first and fails. (The messages need some room.)
set -o pipefail
datagen 1048576 4 >f
(ulimit -f 64; exec squeeze -c <f) | cat >f.sqz
echo "at its start: exit $?"
squeeze -dc f.sqz | cmp - f
(ulimit -f 64; { head -c 5 >/dev/null; exec squeeze -c; } <f) | cat >g.sqz
echo "partway: exit $?"
