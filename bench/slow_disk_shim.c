// A slow disk for benchmarks, loaded with LD_PRELOAD into the recorder:
// every read, pread, readv, sendfile, splice or copy_file_range from a file
// opened under the folder SLOW_DISK_PREFIX first sleeps SLOW_DISK_MS
// milliseconds (default 30), as a read that misses the page cache would wait
// for a disk. The machine's virtual disk is cached by its host, so dropping
// pages does not make reads slow; this does, on the reading thread only.
// Files opened elsewhere, sockets and pipes are not touched. Bench-only:
// built by bench/CMakeLists.txt (target slow_disk_shim), never installed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 65536

static atomic_uchar slow_fd[MAX_FDS];
static atomic_long delayed_calls;

static const char* prefix(void) {
  static const char* value;
  static int looked;
  if (!looked) {
    value = getenv("SLOW_DISK_PREFIX");
    looked = 1;
  }
  return value;
}

static long delay_ms(void) {
  const char* v = getenv("SLOW_DISK_MS");
  return v ? atol(v) : 30;
}

static void mark(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FDS) return;
  const char* p = prefix();
  const int slow = p && *p && path && strncmp(path, p, strlen(p)) == 0;
  atomic_store(&slow_fd[fd], (unsigned char)slow);
}

static void wait_if_slow(int fd) {
  if (fd < 0 || fd >= MAX_FDS || !atomic_load(&slow_fd[fd])) return;
  const long ms = delay_ms();
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
  atomic_fetch_add(&delayed_calls, 1);
}

#define REAL(name)                     \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  const int fd = real_open(path, flags, mode);
  mark(fd, path);
  return fd;
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  const int fd = real_open64(path, flags, mode);
  mark(fd, path);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  const int fd = real_openat(dir, path, flags, mode);
  mark(fd, path);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  const int fd = real_openat64(dir, path, flags, mode);
  mark(fd, path);
  return fd;
}

int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < MAX_FDS) atomic_store(&slow_fd[fd], 0);
  return real_close(fd);
}

ssize_t read(int fd, void* buf, size_t count) {
  REAL(read);
  wait_if_slow(fd);
  return real_read(fd, buf, count);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  REAL(pread);
  wait_if_slow(fd);
  return real_pread(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  REAL(pread64);
  wait_if_slow(fd);
  return real_pread64(fd, buf, count, offset);
}

ssize_t readv(int fd, const struct iovec* iov, int n) {
  REAL(readv);
  wait_if_slow(fd);
  return real_readv(fd, iov, n);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  REAL(sendfile);
  wait_if_slow(in);
  return real_sendfile(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  REAL(sendfile64);
  wait_if_slow(in);
  return real_sendfile64(out, in, offset, count);
}

ssize_t splice(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned flags) {
  REAL(splice);
  wait_if_slow(in);
  return real_splice(in, in_off, out, out_off, len, flags);
}

ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                        unsigned flags) {
  REAL(copy_file_range);
  wait_if_slow(in);
  return real_copy_file_range(in, in_off, out, out_off, len, flags);
}

// How many calls waited, printed at exit when SLOW_DISK_REPORT is set.
__attribute__((destructor)) static void report(void) {
  if (getenv("SLOW_DISK_REPORT")) {
    char line[96];
    const int n = snprintf(line, sizeof line, "slow_disk_shim: %ld delayed calls\n",
                           atomic_load(&delayed_calls));
    REAL(write);
    if (n > 0) real_write(2, line, (size_t)n);
  }
}
