# tar through the tool and back, by pipes and by files.
set -e
mkdir -p tree/sub
printf 'the quick brown fox jumps over the lazy dog, again and again\n' >tree/x
datagen 200000 4 >tree/sub/y
tar cf - tree | squeeze >t.sqz
squeeze -t t.sqz
mkdir out
squeeze -dc t.sqz | tar xf - -C out
cmp tree/x out/tree/x
cmp tree/sub/y out/tree/sub/y
tar cf plain.tar tree
squeeze plain.tar
squeeze -d <plain.tar.sqz >back.tar
cmp plain.tar back.tar
