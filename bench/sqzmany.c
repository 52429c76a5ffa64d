/*
 * sqzmany: one export call per file, file after file in one process - the
 * host that the benchmark's many-files part times, so that the figures are
 * those of the calls and not of starting processes.
 *
 *     sqzmany pack LIST FOLDER     packs the N-th file of LIST into FOLDER/G/N.sqz
 *     sqzmany unpack LIST FOLDER   unpacks FOLDER/G/N.sqz into FOLDER/G/N
 *
 * LIST names one file per line (N counts from 0); G is N / 100, so that the
 * outputs lie in folders of 100 files, as the corpus tree and its copies
 * do (packing makes the folders). Exits with 0 when every call gave 0,
 * else 1 and the first file that failed on standard error.
 */
#include <squeeze/squeeze.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { kMaxName = 4096 };

/* A managed path string in a block of the caller's. */
struct TPathBlock {
    uint32_t Fields[2];
    char Chars[kMaxName + 1];
};

static const char *make_path(struct TPathBlock *block, const char *text)
{
    return SqueezeMakePath(block, sizeof *block, text, SQUEEZE_PATH_CONSTANT);
}

int main(int argc, char **argv)
{
    const int pack = argc == 4 && strcmp(argv[1], "pack") == 0;
    if (argc != 4 || (!pack && strcmp(argv[1], "unpack") != 0)) {
        fprintf(stderr, "usage: %s pack|unpack LIST FOLDER\n", argv[0]);
        return 64;
    }
    FILE *list = fopen(argv[2], "r");
    if (!list) {
        perror(argv[2]);
        return 66;
    }
    static struct TPathBlock from, to;
    char name[kMaxName + 1], packed[kMaxName + 1], unpacked[kMaxName + 1];
    for (unsigned long n = 0; fgets(name, sizeof name, list); ++n) {
        name[strcspn(name, "\n")] = '\0';
        if (pack && n % 100 == 0) {
            char group[kMaxName + 1];
            snprintf(group, sizeof group, "%s/%lu", argv[3], n / 100);
            if (mkdir(group, 0777) != 0) {
                perror(group);
                return 1;
            }
        }
        snprintf(packed, sizeof packed, "%s/%lu/%lu.sqz", argv[3], n / 100, n);
        snprintf(unpacked, sizeof unpacked, "%s/%lu/%lu", argv[3], n / 100, n);
        const char *source = make_path(&from, pack ? name : packed);
        const char *dest = make_path(&to, pack ? packed : unpacked);
        if (!source || !dest) {
            fprintf(stderr, "%s: %s: name too long\n", argv[0], name);
            return 1;
        }
        const uint8_t result = pack ? PACK_DLL_Compress(dest, source)
                                    : PACK_DLL_Decompress(dest, source);
        if (result != 0) {
            fprintf(stderr, "%s: %s: result %u\n", argv[0], pack ? name : packed, result);
            return 1;
        }
    }
    fclose(list);
    return 0;
}
