/*
 * roundtrip: packs a file, reads the packed header, unpacks it again and
 * compares the result with the original - a small C host of the library.
 *
 *     roundtrip FILE     writes FILE.sqz and FILE.unpacked beside FILE
 */
#include <squeeze/checksum.h>
#include <squeeze/squeeze.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A managed path string in a block of its own; the caller frees it. */
static const char *make_path(const char *text, void **block)
{
    size_t size = SQUEEZE_PATH_BLOCK_SIZE(strlen(text));
    *block = malloc(size);
    /* The returned pointer is good only while the block lives; NULL tells main that the allocation
       failed. */
    return *block ? SqueezeMakePath(*block, size, text, SQUEEZE_PATH_CONSTANT) : NULL;
}

/* Gives -1 when the file cannot be opened or measured, and main prints that as the size. */
static long file_size(const char *name)
{
    FILE *f = fopen(name, "rb");
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (f)
        fclose(f);
    return size;
}

/* A file that cannot be opened counts as different, even if both are missing; two empty files are
   the same. */
static int same_content(const char *a, const char *b)
{
    FILE *fa = fopen(a, "rb"), *fb = fopen(b, "rb");
    int same = fa && fb;
    while (same) {
        int ca = fgetc(fa), cb = fgetc(fb);
        /* Comparing before the test for EOF catches a file that is a prefix of the other: for "ab"
           and "abc" the third read gives EOF and 'c'. */
        if (ca != cb)
            same = 0;
        if (ca == EOF || cb == EOF)
            break;
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char *original = argv[1];
    size_t length = strlen(original);
    /* The longer suffix, ".unpacked", needs 9 characters and a terminator, so 16 spare bytes are
       enough for either name. */
    char *packed_name = malloc(length + 16), *unpacked_name = malloc(length + 16);
    if (!packed_name || !unpacked_name)
        return 1;
    sprintf(packed_name, "%s.sqz", original);
    sprintf(unpacked_name, "%s.unpacked", original);

    void *blocks[3];
    const char *source = make_path(original, &blocks[0]);
    const char *packed = make_path(packed_name, &blocks[1]);
    const char *unpacked = make_path(unpacked_name, &blocks[2]);
    if (!source || !packed || !unpacked)
        return 1;

    uint8_t packed_result = PACK_DLL_Compress(packed, source);
    printf("packed    %s (%ld bytes) -> %s (%ld bytes), result %u\n", original,
           file_size(original), packed_name, file_size(packed_name), packed_result);

    TPackInfo info;
    PACK_DLL_ReadHeaderEx(packed, &info);
    /* The field holds one less than the count so that it fits a byte: a file with all 256 values
       gives 255, and adding 1u prints 256. */
    printf("header    size %u, %u distinct byte values, %u fill bits\n", info.Size,
           info.LastSymbol + 1u, info.FillBits);

    uint8_t unpacked_result = PACK_DLL_Decompress(unpacked, packed);
    /* Compares the bytes themselves, apart from the checksum that unpacking verifies. */
    int same = same_content(original, unpacked_name);
    printf("unpacked  %s -> %s, result %u (%s), %s\n", packed_name, unpacked_name,
           unpacked_result, unpacked_result == SQUEEZE_UNPACK_OK ? "checksum verified" : "failed",
           same ? "identical to the original" : "DIFFERENT from the original");
    /* This seed and the final inversion give the checksum in the form that the packed header
       stores. */
    printf("checksum  %08X\n", CRC32_Calc(original, 0xFFFFFFFFu, 1));

    for (int i = 0; i < 3; ++i)
        free(blocks[i]);
    free(packed_name);
    free(unpacked_name);
    /* A failed step does not stop the run; it shows only here, in the exit status. */
    return packed_result == SQUEEZE_PACK_OK && unpacked_result == SQUEEZE_UNPACK_OK && same ? 0 : 1;
}
