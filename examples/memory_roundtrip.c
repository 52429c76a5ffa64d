/*
 * memory_roundtrip: packs a file's bytes in memory, unpacks them again into
 * a block sized from the packed header, and checks that they came back.
 *
 *     memory_roundtrip FILE
 *
 * Prints the sizes; exits 0 when the bytes came back, 1 otherwise.
 */
#include <squeeze/api.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of a file in a block of malloc's; NULL when it cannot be read. */
static unsigned char *read_all(const char *name, size_t *size)
{
    FILE *file = fopen(name, "rb");
    if (file == NULL)
        return NULL;
    size_t room = 1 << 16, have = 0;
    unsigned char *bytes = malloc(room);
    for (size_t got; bytes != NULL && (got = fread(bytes + have, 1, room - have, file)) > 0;) {
        have += got;
        if (have == room) {
            unsigned char *larger = realloc(bytes, room *= 2);
            if (larger == NULL)
                free(bytes);
            bytes = larger;
        }
    }
    int failed = ferror(file);
    fclose(file);
    if (failed) {
        free(bytes);
        return NULL;
    }
    *size = have;
    return bytes;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: memory_roundtrip FILE\n");
        return 2;
    }
    size_t size = 0;
    unsigned char *source = read_all(argv[1], &size);
    if (source == NULL) {
        perror(argv[1]);
        return 1;
    }

    /* A destination of the bound always holds the packed bytes. */
    size_t bound = squeeze_pack_bound(size), packed_size = 0;
    unsigned char *packed = malloc(bound);
    squeeze_status status;
    if (packed == NULL ||
        squeeze_pack_buffer(packed, bound, source, size, &packed_size, &status) != 0) {
        fprintf(stderr, "memory_roundtrip: %s: %s\n", argv[1],
                packed == NULL ? "out of memory" : status.text);
        return 1;
    }

    /* The header tells the unpacked length unless the counts were scaled,
       which only a byte value 2^23 times or more can need. */
    squeeze_header header;
    if (squeeze_read_header_buffer(packed, packed_size, &header, &status) != 0)
        return 1;
    size_t capacity = header.total_is_size ? (size_t)header.total : size;
    unsigned char *unpacked = malloc(capacity + 1);
    size_t unpacked_size = 0;
    int result = squeeze_unpack_buffer(unpacked, capacity, packed, packed_size,
                                       &unpacked_size, &status);
    if (result != SQUEEZE_UNPACK_OK) {
        fprintf(stderr, "memory_roundtrip: %s: %s\n", argv[1],
                result < 0 ? status.text : "the checksum differs");
        return 1;
    }
    int same = unpacked_size == size && memcmp(unpacked, source, size) == 0;
    printf("%zu bytes, packed %zu (bound %zu), unpacked %zu: %s\n", size, packed_size, bound,
           unpacked_size, same ? "the same" : "DIFFERENT");
    free(unpacked);
    free(packed);
    free(source);
    return same ? 0 : 1;
}
