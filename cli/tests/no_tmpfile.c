/* Preloaded (LD_PRELOAD), makes a process see a file system without
 * unnamed files, as NFS, CIFS, vfat and most FUSE mounts are: every open
 * with O_TMPFILE fails with EOPNOTSUPP, every other open is the system's.
 * The tool then makes its outputs under private temporary names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

typedef int (*TOpen)(const char*, int, ...);
typedef int (*TOpenAt)(int, const char*, int, ...);

/* The system's function of that name, looked up at its first use: the
 * constructors of other libraries may open files before this library's
 * would run. dlsym gives an object pointer, which C turns into a function
 * pointer only by its bytes. */
static void* System(void** cached, const char* name) {
  void* found = __atomic_load_n(cached, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(cached, found, __ATOMIC_RELEASE);
  }
  return found;
}

static TOpen SystemOpen(void** cached, const char* name) {
  TOpen function;
  void* found = System(cached, name);
  memcpy(&function, &found, sizeof function);
  return function;
}

static TOpenAt SystemOpenAt(void** cached, const char* name) {
  TOpenAt function;
  void* found = System(cached, name);
  memcpy(&function, &found, sizeof function);
  return function;
}

static void *g_open, *g_open64, *g_openat, *g_openat64;

static int Unsupported(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

/* The mode is there only with O_CREAT or O_TMPFILE; reading it otherwise
 * reads what the caller did not pass. */
static mode_t ModeOf(int flags, va_list* rest) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(*rest, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, &rest);
  va_end(rest);
  return Unsupported(flags) ? -1 : SystemOpen(&g_open, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, &rest);
  va_end(rest);
  return Unsupported(flags) ? -1 : SystemOpen(&g_open64, "open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, &rest);
  va_end(rest);
  return Unsupported(flags) ? -1 : SystemOpenAt(&g_openat, "openat")(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, &rest);
  va_end(rest);
  return Unsupported(flags) ? -1 : SystemOpenAt(&g_openat64, "openat64")(dir, path, flags, mode);
}
