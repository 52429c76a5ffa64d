/*
 * api.h - the error-returning API of the packing library, over open file
 * descriptors, plain paths and blocks of memory.
 *
 * The three exports of squeeze.h end the process on any file failure; a
 * host that must outlive a failure (a server, a batch tool, a binding for
 * another language) calls these functions instead. They pack and unpack
 * with the same code as the exports and give the same bytes and the same
 * result codes on every input. The only difference is what a failure does:
 * here it stops the call, releases everything the call held, and comes back
 * as a status. Nothing is shown and nothing is removed: a destination keeps
 * what was written before the failure, and removing it is the host's
 * choice.
 *
 * Calls keep nothing from one call to the next and may overlap on several
 * threads. Available on Linux (libsqueeze.so); the Windows DLLs export the
 * three functions of squeeze.h only.
 */
#ifndef SQUEEZE_API_H
#define SQUEEZE_API_H

#include <stddef.h>
#include <stdint.h>

#include "squeeze.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The outcome of a call.
 *
 * result: the result code, SQUEEZE_PACK_* or SQUEEZE_UNPACK_* of squeeze.h
 *     (0 for a header read), or -1 when a failure stopped the call.
 * error: the number that the exports' fatal run-time error would have
 *     carried ("Runtime error NNN", exit status NNN & 255): 2 no such file,
 *     3 no such folder, 5 access denied, 32 in use by another process,
 *     100 the packed file ends inside its header, 112 no space left,
 *     203 out of memory, 206 name too long, ...; 0 when no failure.
 * system_error: the operating system's own code behind `error` (errno),
 *     0 when the library found the failure itself or none happened. It
 *     tells apart causes that share a number, such as a full disk (ENOSPC)
 *     and a file-size limit (EFBIG), both 112.
 * text: the cause in words, squeeze_error_text(error); "" when no failure.
 *     A static string, valid for the life of the library.
 */
typedef struct squeeze_status {
    int result;
    uint32_t error;
    int system_error;
    const char *text;
} squeeze_status;

/* The figures of a packed file's header and symbol table. */
typedef struct squeeze_header {
    TPackInfo info;          /* exactly what PACK_DLL_ReadHeaderEx reports */
    uint64_t total;          /* sum of the stored counts, without wrapping */
    int total_is_size;       /* 1 when total is the source's length: no stored
                                count reaches 2^23, so none was scaled down to
                                fit its 24 bits; 0 when the header cannot tell */
    uint16_t distinct;       /* byte values with a nonzero count, 0 to 256 */
    uint16_t flags;          /* the flags word */
    uint32_t checksum;       /* the stored checksum of the source */
    uint32_t header_length;  /* bytes of fixed header and symbol table */
    int has_magic;           /* 1 when the file starts with the magic */
} squeeze_header;

/*
 * Over open file descriptors. The library neither opens nor closes them,
 * and reads and writes them from where they stand.
 *
 * squeeze_pack_fd: packs `source` into `dest`. The source is read twice
 *     from its start (once to count, once to encode; one of less than
 *     16 KiB once, and encoded from the bytes that counting read), so it
 *     must be a regular file (else error 132, "not a regular file", before
 *     anything is written); `dest` may be anything writable, a pipe
 *     included, and is written front to back from where it stands. The
 *     stored checksum is taken in the counting pass; when the encoding pass
 *     reads other bytes the result is SQUEEZE_PACK_SOURCE_CHANGED.
 * squeeze_unpack_fd: unpacks `source` into `dest`, both read or written
 *     once front to back, so both may be pipes. Nothing is written to
 *     `dest` unless the header passes its checks (results 2, 3 and 4 leave
 *     it as it was). The checksum is taken over the bytes as they are
 *     written.
 * squeeze_read_header_fd: reads the header and symbol table from where
 *     `source` stands and fills *header; the descriptor then stands at the
 *     first byte of the bit stream.
 *
 * Each returns the result code, or minus the error number when a failure
 * stopped it. `status` may be NULL.
 */
SQUEEZE_API int squeeze_pack_fd(int dest, int source, squeeze_status *status);
SQUEEZE_API int squeeze_unpack_fd(int dest, int source, squeeze_status *status);
SQUEEZE_API int squeeze_read_header_fd(int source, squeeze_header *header,
                                       squeeze_status *status);

/*
 * Streams of packed files: packed files written one after the other to one
 * file or pipe (as `cat a.sqz b.sqz` makes). A packed file ends after the
 * fill bits of its last code: the next one begins at the following byte.
 * Its header and table tell that end (the bit stream holds the sum over
 * all values of count times code length bits, completed to a whole byte)
 * unless its counts may have been scaled down to fit their 24 bits (a
 * stored count of 2^23 or more, total_is_size 0) while it holds more than
 * one value: then its bit stream runs to the end of the source, and it can
 * only be the last packed file of a stream.
 *
 * squeeze_unpack_next_fd: unpacks the packed file that begins where
 *     `source` stands into `dest`, as squeeze_unpack_fd does (the same
 *     checks, results and checksum), but where its header tells its end it
 *     reads nothing past it: `source` then stands at the next packed file
 *     of the stream. A pipe or device is asked for no byte past that end; a
 *     regular file is read ahead as squeeze_unpack_fd reads it, and its
 *     position is then set back to that end. A packed file whose end is not
 *     known is read to the end of `source`, as squeeze_unpack_fd reads it.
 *     *consumed (unless NULL) gets how far `source` was read on, on every
 *     return: the packed file's length after result 0 or 1 where its end
 *     is known, and 0 with result SQUEEZE_UNPACK_TOO_SHORT when `source`
 *     had no byte left, the end of a stream.
 * squeeze_packed_length_fd: reads the header and table from where `source`
 *     stands, and nothing past them, and fills *header as
 *     squeeze_read_header_fd does; the descriptor then stands at the first
 *     byte of the bit stream. *length gets the bytes of the whole packed
 *     file (header, table and bit stream), worked out from the table
 *     without decoding; SQUEEZE_LENGTH_UNKNOWN when its end is not known;
 *     0 when `source` had no byte left, and *header is then not filled.
 *     Either pointer may be NULL.
 */
#define SQUEEZE_LENGTH_UNKNOWN UINT64_MAX

SQUEEZE_API int squeeze_unpack_next_fd(int dest, int source, uint64_t *consumed,
                                       squeeze_status *status);
SQUEEZE_API int squeeze_packed_length_fd(int source, squeeze_header *header, uint64_t *length,
                                         squeeze_status *status);

/*
 * Over plain NUL-terminated paths, opened and created as the exports open
 * and create them (the destination is created, or emptied, only once the
 * checks that precede it have passed), and closed before the call returns.
 */
SQUEEZE_API int squeeze_pack_file(const char *dest, const char *source,
                                  squeeze_status *status);
SQUEEZE_API int squeeze_unpack_file(const char *dest, const char *source,
                                    squeeze_status *status);
SQUEEZE_API int squeeze_read_header_file(const char *path, squeeze_header *header,
                                         squeeze_status *status);

/*
 * Over blocks of memory: bytes in, bytes out, no file at all. The packed
 * bytes of a source are those that packing it as a file gives, and every
 * input gives the result code that the exports give for it as a file.
 * `written` (may be NULL) is set on every return to the bytes written to
 * `dest` so far. A call allocates no more than packing and unpacking a
 * file do: nothing in proportion to the input.
 *
 * squeeze_pack_bound: the largest packed size of a source of `size`
 *     bytes (the longest header and table, and the longest bit stream that
 *     counts of that total allow); SIZE_MAX when it does not fit a size_t.
 *     A destination of that capacity always holds the packed bytes.
 * squeeze_pack_buffer: packs the `size` bytes at `source` into `dest`.
 * squeeze_unpack_buffer: unpacks the packed file of `size` bytes at
 *     `source` into `dest`. The unpacked length is the header's `total`
 *     when `total_is_size` is 1 (squeeze_read_header_buffer), which holds
 *     for every source with no byte value 2^23 times or more.
 * squeeze_read_header_buffer: the header and symbol table at `source`, as
 *     squeeze_read_header_fd reads them.
 *
 * A destination too small for the output is error 122 ("the destination
 * is too small"); nothing is written past `capacity`. Blocks that overlap
 * are refused as a destination that is its source is: SQUEEZE_PACK_SAME_FILE
 * or SQUEEZE_UNPACK_SAME_FILE, nothing written. A NULL block is an empty
 * one.
 */
SQUEEZE_API size_t squeeze_pack_bound(uint64_t size);
SQUEEZE_API int squeeze_pack_buffer(void *dest, size_t capacity, const void *source,
                                    size_t size, size_t *written, squeeze_status *status);
SQUEEZE_API int squeeze_unpack_buffer(void *dest, size_t capacity, const void *source,
                                      size_t size, size_t *written, squeeze_status *status);
SQUEEZE_API int squeeze_read_header_buffer(const void *source, size_t size,
                                           squeeze_header *header, squeeze_status *status);

/*
 * Options of a call, for the functions ending in _ex. A host sets `size`
 * to sizeof(squeeze_options) (SQUEEZE_OPTIONS_INIT does) and clears what
 * it does not set: fields added later go at the end, and a library reads
 * only the fields that the host's size covers, taking the defaults for the
 * rest. A NULL options pointer takes every default.
 *
 * threads: how many threads the call may run, the calling thread included:
 *     0 or 1 (the default) the calling thread only, exactly as the
 *     functions without options; N up to N, started and joined within the
 *     call. Packing cuts a source of 4 MiB or more into pieces that are
 *     counted and coded side by side, and unpacking cuts a bit stream of
 *     4 MiB or more into pieces that are decoded side by side and
 *     written in order by the calling thread; smaller ones run on the
 *     calling thread alone. The output bytes, the result codes and the
 *     statuses of unpacking are those of the calling thread alone, damaged
 *     input included. The packed bytes, the result codes and
 *     the statuses are the same for every number of threads: a failure on
 *     any thread stops the others and is the call's status, and every
 *     thread has ended when the call returns.
 */
typedef struct squeeze_options {
    uint32_t size;
    unsigned threads;
} squeeze_options;

#define SQUEEZE_OPTIONS_INIT { sizeof(squeeze_options), 1 }

/* The forms over descriptors, paths and memory, with options. */
SQUEEZE_API int squeeze_pack_fd_ex(int dest, int source, const squeeze_options *options,
                                   squeeze_status *status);
SQUEEZE_API int squeeze_unpack_fd_ex(int dest, int source, const squeeze_options *options,
                                     squeeze_status *status);
SQUEEZE_API int squeeze_unpack_next_fd_ex(int dest, int source, uint64_t *consumed,
                                          const squeeze_options *options,
                                          squeeze_status *status);
SQUEEZE_API int squeeze_pack_file_ex(const char *dest, const char *source,
                                     const squeeze_options *options, squeeze_status *status);
SQUEEZE_API int squeeze_unpack_file_ex(const char *dest, const char *source,
                                       const squeeze_options *options, squeeze_status *status);
SQUEEZE_API int squeeze_pack_buffer_ex(void *dest, size_t capacity, const void *source,
                                       size_t size, size_t *written,
                                       const squeeze_options *options, squeeze_status *status);
SQUEEZE_API int squeeze_unpack_buffer_ex(void *dest, size_t capacity, const void *source,
                                         size_t size, size_t *written,
                                         const squeeze_options *options,
                                         squeeze_status *status);

/* The words for an error number of squeeze_status; never NULL. */
SQUEEZE_API const char *squeeze_error_text(uint32_t error);

#ifdef __cplusplus
}
#endif

#endif /* SQUEEZE_API_H */
