# What comes through a pipe has no mode to keep: a named output gets the
# mode of a new file.
set -e
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >a
umask 027
cat a | squeeze -o piped.sqz
squeeze -d -o back <piped.sqz
stat -c '%a %n' piped.sqz back
cmp a back
