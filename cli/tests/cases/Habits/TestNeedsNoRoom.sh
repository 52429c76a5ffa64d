# Testing writes nothing: under a file-size limit of nothing it tests.
# The limit is the tool's only: its messages go to a reader outside it.
# (Not for valgrind, which writes files of its own.)
set -e -o pipefail
datagen 1048576 6 >big
squeeze big
(ulimit -f 0; exec squeeze -t big.sqz) | cat
