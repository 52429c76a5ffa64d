/*
 * pack_host: one call of the library in a process of its own, so that a
 * test can measure what the call alone costs (its peak memory).
 *
 *     pack_host pack DEST SOURCE      exit status: PACK_DLL_Compress's result
 *     pack_host unpack DEST SOURCE    exit status: PACK_DLL_Decompress's result
 */
#include <squeeze/squeeze.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *make_path(const char *text, void **block)
{
    size_t size = SQUEEZE_PATH_BLOCK_SIZE(strlen(text));
    *block = malloc(size);
    return *block ? SqueezeMakePath(*block, size, text, SQUEEZE_PATH_CONSTANT) : NULL;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "pack") != 0 && strcmp(argv[1], "unpack") != 0)) {
        fprintf(stderr, "usage: %s pack|unpack DEST SOURCE\n", argv[0]);
        return 64;
    }
    void *blocks[2];
    const char *dest = make_path(argv[2], &blocks[0]);
    const char *source = make_path(argv[3], &blocks[1]);
    if (!dest || !source)
        return 65;
    int result = strcmp(argv[1], "pack") == 0 ? PACK_DLL_Compress(dest, source)
                                               : PACK_DLL_Decompress(dest, source);
    free(blocks[0]);
    free(blocks[1]);
    return result;
}
