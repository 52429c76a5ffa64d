# A file-size limit fails a write as a full disk does: the file is named,
# nothing of it is left, and the batch goes on, with one job and with
# several.
exec 2>&1
text='the quick brown fox jumps over the lazy dog, again and again\n'
for jobs in 1 3; do
  mkdir jobs$jobs
  cd jobs$jobs
  printf "$text" >a
  datagen 1048576 8 >b.bin
  printf "$text$text" >c
  (ulimit -f 256; exec squeeze -j $jobs a b.bin c)
  echo "-j $jobs: exit $?"
  ls -A
  squeeze -dc a.sqz | cmp - a
  squeeze -dc c.sqz | cmp - c
  cd ..
done
