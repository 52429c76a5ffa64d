# A full output is told under the output's name: standard output, or the
# device that -o names.
exec 2>&1
printf abc >abc
squeeze abc
full() {
  echo "\$ squeeze $1"
  (eval "exec squeeze $1")
  echo "exit $?"
}
full '-c abc >/dev/full'
full '<abc >/dev/full'
full '-dc abc.sqz >/dev/full'
full 'sum abc >/dev/full'
full '-o /dev/full abc'
full '-d -o /dev/full abc.sqz'
