/* A library the tests preload into the analysis program (LD_PRELOAD) to make its file-system
 * calls fail or to stop it at a chosen one. It counts every call that changes the file system
 * (a file opened for writing or created, a write to anything but the standard streams, a flush,
 * a truncation, a folder made or removed, a rename, a link, an unlink, a change of mode or
 * owner) and, at the call numbered DISCOTUNE_FAULT_AT (from 1), does DISCOTUNE_FAULT_DO:
 *
 *   kill   the process ends at once by SIGKILL, before the call;
 *   stop   the process stops (SIGSTOP) before the call and carries on when continued;
 *   fail   the call fails: ENOSPC for a call that can run out of space (open, write,
 *          truncate, mkdir, rename, link, symlink), EIO for the others.
 *
 * DISCOTUNE_FAULT_COUNT names a file that receives, when the program exits, one line per
 * counted call: its function's name. DISCOTUNE_FAULT_READ=SUFFIX:BYTES makes every read of a
 * file whose path ends in SUFFIX fail with EIO once BYTES bytes have been read from it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum { kNone, kKill, kStop, kFail };
enum { kMaxLogged = 4096 };

static long fault_at = -1;
static int fault_do = kNone;
static long calls;
static const char* logged[kMaxLogged];
static const char* count_path;
static char read_suffix[256];
static long read_limit = -1;
static long read_done;

__attribute__((constructor)) static void fault_setup(void) {
  const char* at = getenv("DISCOTUNE_FAULT_AT");
  const char* what = getenv("DISCOTUNE_FAULT_DO");
  if (at != NULL && what != NULL) {
    fault_at = strtol(at, NULL, 10);
    if (strcmp(what, "kill") == 0) fault_do = kKill;
    if (strcmp(what, "stop") == 0) fault_do = kStop;
    if (strcmp(what, "fail") == 0) fault_do = kFail;
  }
  count_path = getenv("DISCOTUNE_FAULT_COUNT");
  const char* read = getenv("DISCOTUNE_FAULT_READ");
  const char* colon = read != NULL ? strrchr(read, ':') : NULL;
  if (colon != NULL && (size_t)(colon - read) < sizeof read_suffix) {
    memcpy(read_suffix, read, (size_t)(colon - read));
    read_limit = strtol(colon + 1, NULL, 10);
  }
}

/* The log goes out through raw system calls, which this library does not count. */
__attribute__((destructor)) static void fault_report(void) {
  if (count_path == NULL) return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const long n = calls < kMaxLogged ? calls : kMaxLogged;
  for (long i = 0; i < n; ++i) {
    syscall(SYS_write, fd, logged[i], strlen(logged[i]));
    syscall(SYS_write, fd, "\n", 1);
  }
  syscall(SYS_close, fd);
}

/* Counts one call; returns -1 with errno set when this call is to fail. */
static int fault_step(const char* name, int error) {
  const long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  if (n <= kMaxLogged) logged[n - 1] = name;
  if (n != fault_at) return 0;
  switch (fault_do) {
    case kKill:
      raise(SIGKILL);
      break;
    case kStop:
      raise(SIGSTOP);
      break;
    case kFail:
      errno = error;
      return -1;
    default:
      break;
  }
  return 0;
}

/* The next definition of a function: the C library's. (Through an integer: ISO C has no
 * conversion from an object pointer to a function pointer.) */
#define REAL(name) ((__typeof__(&name))(uintptr_t)dlsym(RTLD_NEXT, #name))

static int opens_for_writing(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_AT(name)                                                          \
  int name(int dir, const char* path, int flags, ...) {                        \
    va_list args;                                                              \
    va_start(args, flags);                                                     \
    const mode_t mode = mode_of(flags, args);                                  \
    va_end(args);                                                              \
    if (opens_for_writing(flags) && fault_step(#name, ENOSPC) != 0) return -1; \
    return REAL(name)(dir, path, flags, mode);                                 \
  }
#define OPEN(name)                                                             \
  int name(const char* path, int flags, ...) {                                 \
    va_list args;                                                              \
    va_start(args, flags);                                                     \
    const mode_t mode = mode_of(flags, args);                                  \
    va_end(args);                                                              \
    if (opens_for_writing(flags) && fault_step(#name, ENOSPC) != 0) return -1; \
    return REAL(name)(path, flags, mode);                                      \
  }
OPEN(open)
OPEN(open64)
OPEN_AT(openat)
OPEN_AT(openat64)

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2 && fault_step("write", ENOSPC) != 0) return -1;
  return REAL(write)(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  if (fault_step("pwrite", ENOSPC) != 0) return -1;
  return REAL(pwrite)(fd, data, size, at);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  if (fault_step("pwrite64", ENOSPC) != 0) return -1;
  return REAL(pwrite64)(fd, data, size, at);
}

#define COUNTED(ret, name, error, params, args)        \
  ret name params {                                    \
    if (fault_step(#name, error) != 0) return (ret)-1; \
    return REAL(name) args;                            \
  }
COUNTED(int, fsync, EIO, (int fd), (fd))
COUNTED(int, fdatasync, EIO, (int fd), (fd))
COUNTED(int, ftruncate, ENOSPC, (int fd, off_t size), (fd, size))
COUNTED(int, ftruncate64, ENOSPC, (int fd, off_t size), (fd, size))
COUNTED(int, mkdir, ENOSPC, (const char* path, mode_t mode), (path, mode))
COUNTED(int, mkdirat, ENOSPC, (int dir, const char* path, mode_t mode), (dir, path, mode))
COUNTED(int, rmdir, EIO, (const char* path), (path))
COUNTED(int, unlink, EIO, (const char* path), (path))
COUNTED(int, unlinkat, EIO, (int dir, const char* path, int flags), (dir, path, flags))
COUNTED(int, rename, ENOSPC, (const char* from, const char* to), (from, to))
COUNTED(int, renameat, ENOSPC, (int fd, const char* from, int td, const char* to),
        (fd, from, td, to))
COUNTED(int, renameat2, ENOSPC, (int fd, const char* from, int td, const char* to, unsigned flags),
        (fd, from, td, to, flags))
COUNTED(int, link, ENOSPC, (const char* from, const char* to), (from, to))
COUNTED(int, linkat, ENOSPC, (int fd, const char* from, int td, const char* to, int flags),
        (fd, from, td, to, flags))
COUNTED(int, symlink, ENOSPC, (const char* text, const char* to), (text, to))
COUNTED(int, symlinkat, ENOSPC, (const char* text, int td, const char* to), (text, td, to))
COUNTED(int, fchmod, EIO, (int fd, mode_t mode), (fd, mode))
COUNTED(int, fchown, EIO, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))

/* Whether fd is a file whose path ends in the suffix to fail. */
static int fails_reading(int fd) {
  if (read_limit < 0) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  const size_t length = strlen(read_suffix);
  return (size_t)n >= length && strcmp(path + n - length, read_suffix) == 0;
}

ssize_t read(int fd, void* data, size_t size) {
  if (!fails_reading(fd)) return REAL(read)(fd, data, size);
  if (read_done >= read_limit) {
    errno = EIO;
    return -1;
  }
  const size_t left = (size_t)(read_limit - read_done);
  const ssize_t n = REAL(read)(fd, data, size < left ? size : left);
  if (n > 0) read_done += n;
  return n;
}
