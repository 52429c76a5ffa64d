# Bytes after a packed file that do not begin another whole one are
# damage: named as such, with the offset where they begin, and the file
# fails, from a file and through a pipe. -l tells it where the headers
# show it.
exec 2>&1
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >text
squeeze -c text >first.sqz
echo "the tails begin at offset $(stat -c %s first.sqz)"
datagen 20000 3 | squeeze -c >whole.sqz

after() {
  echo "== $1"
  cat first.sqz tail >x.sqz
  squeeze -t x.sqz
  echo "-t: exit $?"
  squeeze -d x.sqz
  echo "-d: exit $?"
  [ ! -e x ] || echo "x is left"
  squeeze -d --keep-damaged x.sqz
  echo "-d --keep-damaged: exit $?"
  head -c "$(stat -c %s text)" x | cmp - text
  rm -f x
  squeeze -dc x.sqz >dc
  echo "-dc: exit $?"
  head -c "$(stat -c %s text)" dc | cmp - text
  squeeze -l x.sqz
  echo "-l: exit $?"
  cat x.sqz | squeeze -t
  echo "piped -t: exit $?"
}

printf 'a line of text after the packed data\n' >tail
after text
printf '\n' >tail
after newline
head -c 16 /dev/zero >tail
after 'sixteen zeros'
printf 'KWZ!' >tail
after magic
# The header and the first entry and a half of the table of "abc".
printf 'KWZ!\000\060\224\214\254\226\002a\001\000\000b\001' >tail
after 'a cut table'
head -c $(($(stat -c %s whole.sqz) / 2)) whole.sqz >tail
after 'the first half of a packed file of 20000 bytes'
