# As with other packers, { head -c N >/dev/null; squeeze -c; } <file packs
# what follows the first N bytes, and sum sums it: at the start, a few
# bytes in, past the first block read, and at the end.
set -e
datagen 100000 9 >f
for skip in 0 6 20000 100000; do
  echo "past $skip bytes:"
  { head -c $skip >/dev/null; squeeze -c; } <f >rest.sqz
  { head -c $skip >/dev/null; squeeze -o named.sqz; } <f
  { head -c $skip >/dev/null; squeeze sum; } <f
  # What stands after those bytes, as a file of its own.
  tail -c +$((skip + 1)) f >alone
  squeeze sum alone
  squeeze -dc rest.sqz | cmp - alone
  cmp rest.sqz named.sqz
  rm rest.sqz named.sqz
done
