/*
 * A host that knows the library only by its full path: it loads it with
 * dlopen() - no link-time dependency, no LD_LIBRARY_PATH - finds the three
 * exports and packs and unpacks the file named on the command line.
 *
 *     dlopen_host /path/to/libsqueeze.so FILE WORKDIR
 */
#include <squeeze/squeeze.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint8_t (*TPackFn)(const char *, const char *);
typedef void (*TInfoFn)(const char *, TPackInfo *);

/* dlsym gives an object pointer; POSIX guarantees it converts. */
static void find(void *library, const char *name, void *function)
{
    void *address = dlsym(library, name);
    memcpy(function, &address, sizeof address);
}

/* A managed path in the next of a few blocks that live as long as main. */
static const char *managed(const char *text)
{
    static uint32_t blocks[5][SQUEEZE_PATH_BLOCK_SIZE(4096) / 4 + 1];
    static int used;
    if (used == 5)
        return NULL;
    return SqueezeMakePath(blocks[used++], sizeof blocks[0], text, SQUEEZE_PATH_CONSTANT);
}

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    TPackFn compress, decompress;
    TInfoFn info;
    find(library, "PACK_DLL_Compress", &compress);
    find(library, "PACK_DLL_Decompress", &decompress);
    find(library, "PACK_DLL_ReadHeaderEx", &info);
    if (!compress || !decompress || !info) {
        fprintf(stderr, "missing export\n");
        return 1;
    }
    char packed[4096], unpacked[4096];
    snprintf(packed, sizeof packed, "%s/packed", argv[3]);
    snprintf(unpacked, sizeof unpacked, "%s/unpacked", argv[3]);
    TPackInfo header;
    uint8_t p = compress(managed(packed), managed(argv[2]));
    info(managed(packed), &header);
    uint8_t u = decompress(managed(unpacked), managed(packed));
    printf("pack %u, size %u, unpack %u\n", p, header.Size, u);
    dlclose(library);
    return p == 0 && u == 0 ? 0 : 1;
}
