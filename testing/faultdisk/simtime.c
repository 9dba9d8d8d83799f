/* libsimtime.so: puts a program that reads faultdisk_fuse's file (through a
 * loop device) on that file's simulated clock, and writes down its reads, by
 * LD_PRELOAD:
 *
 *   SIMTIME_CLOCK=FILE  the clock file of faultdisk_fuse --clock; time()
 *                       answers the second at which the program started plus
 *                       the simulated seconds, so a program that decides by
 *                       time (GNU ddrescue's skipping of slow areas and its
 *                       rates) sees the time that its reads cost. Unset: the
 *                       real time, and the log's clock is the monotonic one.
 *   SIMTIME_INPUT=PATH  the device the program reads, and
 *   SIMTIME_LOG=FILE    where each read of it (read() or pread()) is written
 *                       down as one line "offset asked got errno clock_ns",
 *                       clock_ns being the clock when the read returned;
 *                       its first line "# start CLOCK_NS" is the clock when
 *                       the program started.
 *
 * Only time(), read() and pread() are taken over: GNU ddrescue 1.27 calls no
 * other clock and reads with lseek() and read(); platterly reads with
 * pread(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static volatile int64_t* clock_ns;
static time_t started;
static char input[PATH_MAX];
static int log_fd = -1;
static int input_fd = -1; /* the last descriptor found to be the input */

static int64_t Now(void) {
  if (clock_ns) return __atomic_load_n(clock_ns, __ATOMIC_SEQ_CST);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

__attribute__((constructor)) static void Start(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  started = ts.tv_sec;
  const char* c = getenv("SIMTIME_CLOCK");
  if (c && *c) {
    int fd = open(c, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      void* p = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) clock_ns = (volatile int64_t*)p;
      close(fd);
    }
  }
  const char* in = getenv("SIMTIME_INPUT");
  if (in && *in && !realpath(in, input)) input[0] = 0;
  const char* l = getenv("SIMTIME_LOG");
  if (l && *l) log_fd = open(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd >= 0) {
    char line[64];
    int n = snprintf(line, sizeof line, "# start %lld\n", (long long)Now());
    if (n > 0 && write(log_fd, line, (size_t)n) < 0) {
      /* As in Log. */
    }
  }
}

time_t time(time_t* out) {
  time_t t;
  if (clock_ns) {
    t = started + (time_t)(Now() / 1000000000);
  } else {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    t = ts.tv_sec;
  }
  if (out) *out = t;
  return t;
}

static int IsInput(int fd) {
  if (fd == input_fd) return 1;
  if (!input[0] || log_fd < 0) return 0;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  if (strcmp(target, input) != 0) return 0;
  input_fd = fd;
  return 1;
}

static void Log(off_t at, size_t count, ssize_t got, int err) {
  char line[128];
  int n = snprintf(line, sizeof line, "%lld %zu %zd %d %lld\n", (long long)at, count, got, err, (long long)Now());
  if (n > 0 && write(log_fd, line, (size_t)n) < 0) {
    /* The log is the point of the run: a reader of it finds it short. */
  }
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real_read)(int, void*, size_t);
  if (!real_read) real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (!IsInput(fd)) return real_read(fd, buf, count);
  off_t at = lseek(fd, 0, SEEK_CUR);
  ssize_t got = real_read(fd, buf, count);
  int err = got < 0 ? errno : 0;
  Log(at, count, got, err);
  if (got < 0) errno = err;
  return got;
}

static ssize_t Pread(const char* name, int fd, void* buf, size_t count, off_t at) {
  ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  ssize_t got = real(fd, buf, count, at);
  if (!IsInput(fd)) return got;
  int err = got < 0 ? errno : 0;
  Log(at, count, got, err);
  if (got < 0) errno = err;
  return got;
}

ssize_t pread(int fd, void* buf, size_t count, off_t at) { return Pread("pread", fd, buf, count, at); }
ssize_t pread64(int fd, void* buf, size_t count, off_t at) { return Pread("pread64", fd, buf, count, at); }
