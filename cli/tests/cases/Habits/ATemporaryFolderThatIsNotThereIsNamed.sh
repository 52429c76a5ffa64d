# A pipe to keep and a TMPDIR that is not there: the folder is named. (Not
# for valgrind, which keeps files of its own in TMPDIR.)
echo hi | TMPDIR=$PWD/missing squeeze >y.sqz
