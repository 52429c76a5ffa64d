/*
 * squeeze.h - pack and unpack single files with a static Huffman code.
 *
 * The library works on files only: every export opens its files, does its
 * work on the caller's thread, closes them and returns. Nothing survives
 * from one call to the next, and calls may overlap on several threads.
 *
 * Paths are managed path strings: a pointer to the first character of a
 * block laid out as
 *
 *     int32 count | int32 length | length characters | NUL
 *
 * where the pointer points at the first character. The layout is the same
 * on every build, 32-bit and 64-bit Windows and Linux on any processor: the
 * count and the length are 32 bits each, also where pointers are 64 bits,
 * and are the eight bytes before the characters. A negative count marks a
 * constant that is never counted; a count of 0 or more is incremented
 * (atomically) for the length of the call and decremented again before it
 * returns. The library never frees a block. A NULL pointer is the empty
 * string. SqueezeMakePath() below lays such a block out in memory of the
 * caller's.
 *
 * Failures of file operations (a missing file, a full disk, a file that ends
 * inside its header...) are never returned: they are a fatal run-time error.
 * The library writes "Runtime error NNN at XXXXXXXX" (on Windows in a
 * message box captioned "Error") and ends the process with exit status NNN;
 * XXXXXXXX is the code address of the failed check, its low 32 bits on
 * 64-bit builds.
 * The result codes below report the outcomes of packing and unpacking only.
 *
 * On 32-bit Windows the exports are __stdcall (SQUEEZE_CALL): the callee
 * removes the arguments. 64-bit Windows and Linux have one calling
 * convention each, which the exports follow. TPackInfo has the same layout
 * everywhere.
 */
#ifndef SQUEEZE_SQUEEZE_H
#define SQUEEZE_SQUEEZE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define SQUEEZE_CALL __stdcall
#else
#define SQUEEZE_CALL
#endif

#if defined(_WIN32)
#if defined(SQUEEZE_BUILDING)
#define SQUEEZE_API /* exported by plain name and ordinal through squeeze.def */
#else
#define SQUEEZE_API __declspec(dllimport)
#endif
#elif defined(SQUEEZE_BUILDING)
#define SQUEEZE_API __attribute__((visibility("default")))
#else
#define SQUEEZE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of PACK_DLL_Compress. */
enum {
    SQUEEZE_PACK_OK = 0,             /* the packed file was written */
    SQUEEZE_PACK_SAME_FILE = 1,      /* Dest is Source itself; nothing opened for writing */
    SQUEEZE_PACK_SOURCE_CHANGED = 2  /* Source changed while it was packed; Dest keeps what was written */
};

/* Results of PACK_DLL_Decompress. */
enum {
    SQUEEZE_UNPACK_OK = 0,                /* unpacked, checksum verified */
    SQUEEZE_UNPACK_CHECKSUM_MISMATCH = 1, /* unpacked, checksum differs; Dest is kept */
    SQUEEZE_UNPACK_BAD_MAGIC = 2,         /* not a packed file; Dest untouched */
    SQUEEZE_UNPACK_TOO_SHORT = 3,         /* too short for a packed file; Dest untouched */
    SQUEEZE_UNPACK_SAME_FILE = 4          /* Dest is Source itself; Dest untouched */
};

/* The header summary that PACK_DLL_ReadHeaderEx fills. */
typedef struct TPackInfo {
    uint32_t Size;      /* sum of the stored counts: the source's length when no
                           byte value occurred 2^24 times or more */
    uint8_t LastSymbol; /* number of byte values with a nonzero count, minus one,
                           modulo 256 */
    uint8_t FillBits;   /* zero bits that complete the last byte, 0 to 7 */
} TPackInfo;

/*
 * Reads the header and symbol table of the packed file FileName and fills
 * the three fields of *Info, nothing else of it. The magic is not compared.
 * A file that ends inside its header or table is the fatal run-time error
 * 100.
 */
SQUEEZE_API void SQUEEZE_CALL PACK_DLL_ReadHeaderEx(const char *FileName,
                                                    TPackInfo *Info);

/*
 * Unpacks the packed file Source into Dest (created, or emptied) and
 * verifies the stored checksum. Returns one of SQUEEZE_UNPACK_*.
 */
SQUEEZE_API uint8_t SQUEEZE_CALL PACK_DLL_Decompress(const char *Dest,
                                                     const char *Source);

/*
 * Packs Source into Dest (created, or emptied). Returns one of
 * SQUEEZE_PACK_*.
 */
SQUEEZE_API uint8_t SQUEEZE_CALL PACK_DLL_Compress(const char *Dest,
                                                   const char *Source);

/* Bytes a managed path block needs for a path of `length` characters. */
#define SQUEEZE_PATH_BLOCK_SIZE(length) (8u + (size_t)(length) + 1u)

/* The reference count of a constant string, which is never counted. */
#define SQUEEZE_PATH_CONSTANT (-1)

/*
 * Lays out `path` as a managed path string with reference count `count`
 * (SQUEEZE_PATH_CONSTANT, or 0 and more for a counted string) in `block`,
 * which must be 4-byte aligned and hold SQUEEZE_PATH_BLOCK_SIZE(strlen(path))
 * bytes. Returns the pointer to pass to the exports, or NULL when the block
 * is too small.
 */
static inline const char *SqueezeMakePath(void *block, size_t blockSize,
                                          const char *path, int32_t count)
{
    size_t length = strlen(path);
    if (length > 0x7FFFFFFFu || blockSize < SQUEEZE_PATH_BLOCK_SIZE(length))
        return NULL;
    int32_t fields[2] = {count, (int32_t)length};
    char *bytes = (char *)block;
    memcpy(bytes, fields, sizeof fields);
    memcpy(bytes + 8, path, length + 1);
    return bytes + 8;
}

#ifdef __cplusplus
}
#endif

#endif /* SQUEEZE_SQUEEZE_H */
