/*
 * sqz: one pack or one unpack per process, through the library's exports -
 * the host the benchmark times.
 *
 *     sqz pack SOURCE PACKED
 *     sqz unpack PACKED DESTINATION
 *
 * Exits with the export's result code.
 */
#include <squeeze/squeeze.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A managed path string in a block of its own; the caller frees it. */
static const char *make_path(const char *text, void **block)
{
    size_t size = SQUEEZE_PATH_BLOCK_SIZE(strlen(text));
    *block = malloc(size);
    return *block ? SqueezeMakePath(*block, size, text, SQUEEZE_PATH_CONSTANT) : NULL;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "pack") != 0 && strcmp(argv[1], "unpack") != 0)) {
        fprintf(stderr, "usage: %s pack SOURCE PACKED | unpack PACKED DESTINATION\n", argv[0]);
        return 64;
    }
    void *blocks[2];
    const char *from = make_path(argv[2], &blocks[0]);
    const char *to = make_path(argv[3], &blocks[1]);
    if (!from || !to)
        return 65;
    uint8_t result = strcmp(argv[1], "pack") == 0 ? PACK_DLL_Compress(to, from)
                                                   : PACK_DLL_Decompress(to, from);
    free(blocks[0]);
    free(blocks[1]);
    return result;
}
