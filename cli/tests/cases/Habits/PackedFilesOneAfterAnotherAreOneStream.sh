# Packed files one after the other, as -c of several files or cat of
# several packed files makes them, unpack as their files one after the
# other, and -l shows a row for each, with its own packed size.
set -e
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >a
datagen 70000 21 >b
: >c
printf aaaa >d
{ head -c 30000 /dev/zero | tr '\0' e; cat a; } >e
cat a b c d e >all
squeeze -c a b c d e >all.sqz
squeeze a b c d e
cat a.sqz b.sqz c.sqz d.sqz e.sqz | cmp - all.sqz
squeeze -dc all.sqz | cmp - all
squeeze -d -o whole all.sqz
cmp whole all
squeeze -t all.sqz
cat a.sqz b.sqz c.sqz d.sqz e.sqz | squeeze -dc | cmp - all
cat a.sqz b.sqz c.sqz d.sqz e.sqz | squeeze -t
stat -c '%s %n' a.sqz b.sqz c.sqz d.sqz e.sqz
squeeze -l all.sqz
cat all.sqz | squeeze -l
squeeze -l --json all.sqz
