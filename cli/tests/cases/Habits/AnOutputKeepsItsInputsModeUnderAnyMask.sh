# The mode of a file is kept whatever the creation mask takes away.
set -e
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >a
chmod 754 a
umask 077
squeeze -k a
squeeze -d -o back a.sqz
stat -c '%a %n' a.sqz back
