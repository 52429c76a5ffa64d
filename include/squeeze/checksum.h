/*
 * checksum.h - the file checksum that every packed file carries.
 *
 * CRC32_Calc reads the whole file named by Path and returns a 32-bit
 * table-driven checksum. It is NOT the common CRC-32: it runs the table of
 * the reflected polynomial 0xEDB88320 in the left-shifting, augmented form
 *
 *     r = ((r << 8) | byte) ^ T[r >> 24]
 *
 * followed by four zero-byte steps, then an optional inversion. The squeeze
 * library always calls it with Seed 0xFFFFFFFF and Invert 1; with those,
 * "123456789" gives 0xF8F3D43D and the empty file 0xAC0D09D2.
 *
 * Path   NUL-terminated file name. NULL is treated as a file that cannot be
 *        opened.
 * Seed   starting value of the checksum register.
 * Invert only its lowest 8 bits are looked at; nonzero inverts the result.
 *
 * Returns the checksum, or 0xFFFFFFFF when the file cannot be opened or a
 * read fails before its end. That value can also be a genuine checksum.
 *
 * Thread safety: calls from several threads run independently.
 */
#ifndef SQUEEZE_CHECKSUM_H
#define SQUEEZE_CHECKSUM_H

#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define CHECKSUM_CALL __stdcall
#elif defined(_WIN32) && defined(_M_IX86)
#define CHECKSUM_CALL __stdcall
#else
#define CHECKSUM_CALL
#endif

#if defined(_WIN32)
#if defined(CHECKSUM_BUILDING)
#define CHECKSUM_API /* exported by its plain name through checksum.def */
#else
#define CHECKSUM_API __declspec(dllimport)
#endif
#elif defined(CHECKSUM_BUILDING)
#define CHECKSUM_API __attribute__((visibility("default")))
#else
#define CHECKSUM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

CHECKSUM_API uint32_t CHECKSUM_CALL CRC32_Calc(const char *Path, uint32_t Seed,
                                               uint32_t Invert);

#ifdef __cplusplus
}
#endif

#endif /* SQUEEZE_CHECKSUM_H */
