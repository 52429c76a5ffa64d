# What comes through a pipe is kept in an unnamed file of TMPDIR, which it
# leaves empty.
set -e
mkdir spool
yes squeeze | head -c 3000000 | TMPDIR=$PWD/spool squeeze >y.sqz
squeeze -dc y.sqz | cmp - <(yes squeeze | head -c 3000000)
echo "left in the spool: $(ls -A spool)"
