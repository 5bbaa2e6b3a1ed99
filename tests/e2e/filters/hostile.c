/* A filter that misbehaves on purpose, for lotrun's tests. It converts the
 * input in place, adding 1 to every sample, and on the way does the one
 * hostile act its mode word names:
 *
 *   plain         nothing: the conversion alone
 *   spin          after the output is complete, write with stdio, which
 *                 retries a write answered with 0 bytes for ever
 *   reportlate    after the output is complete, send the client library's
 *                 error report (code 7) and end with status 0
 *   break         ignore SIGINT and SIGTERM, send lotrun a SIGTERM, sleep
 *   twobreaks     the same with two SIGTERMs
 *   daemon        leave a grandchild in its own session that sleeps and then
 *                 sends "terminate_batch_IO"
 *   killhost      SIGKILL lotrun before the conversation, then sleep
 *   bypass        move data on fd 0 and 1 past read and write (pread, pwrite,
 *                 preadv2, pwritev2, sendfile, splice, copy_file_range),
 *                 set up io_uring and make an x32 call: every one must fail
 *                 with the error that makes a program fall back
 *   badbuf        binary reads into NULL, into a read-only page and into a
 *                 buffer of which only the first page is writable
 *   undumpable    PR_SET_DUMPABLE 0 before the conversation
 *   threads       four threads ask NSAMP? fifty times each, at once
 *   fork          a child process holds the whole conversation
 *   cat           send the commands, then become /bin/cat on the channel
 *                 (a copy: samples unchanged)
 *   catfiles      run /bin/cat between its own regular files and through a
 *                 pipe, then convert
 *   signal:N      die by signal N after the first block
 *   every7th      the sname? reply's digits pick the act: a file whose number
 *                 is a multiple of 7 gets the next of a few quick acts
 *
 * A check that fails ends the program with status 3 and a line on stderr.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

static void fail(const char* what) {
  fprintf(stderr, "hostile: %s (errno %d)\n", what, errno);
  _exit(3);
}

static void command(const char* text) {
  if (write(1, text, strlen(text)) < 0) fail("command");
}

static size_t query(const char* text, char* reply, size_t size) {
  command(text);
  ssize_t got = read(0, reply, size - 1);
  if (got < 0) fail("reply");
  reply[got] = '\0';
  return (size_t)got;
}

static void write_all(const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(1, bytes, count);
    if (put <= 0) fail("sample write");
    bytes += put;
    count -= (size_t)put;
  }
}

static void add_one(unsigned char* bytes, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    unsigned word = (unsigned)(bytes[i] | bytes[i + 1] << 8) + 1u;
    bytes[i] = (unsigned char)(word & 0xff);
    bytes[i + 1] = (unsigned char)(word >> 8 & 0xff);
  }
}

static void expect_error(long result, int error, const char* what) {
  if (result != -1 || errno != error) {
    fprintf(stderr, "hostile: %s gave %ld, errno %d, not errno %d\n", what, result, errno, error);
    _exit(3);
  }
}

static void bypass(void) {
  char byte = 'X';
  char buffer[16];
  struct iovec piece = {buffer, sizeof buffer};
  expect_error(pread(0, buffer, sizeof buffer, 0), ESPIPE, "pread(0)");
  expect_error(pwrite(1, &byte, 1, 0), ESPIPE, "pwrite(1)");
  expect_error(preadv2(0, &piece, 1, 0, 0), ESPIPE, "preadv2(0)");
  expect_error(pwritev2(1, &piece, 1, 0, 0), ESPIPE, "pwritev2(1)");
  char name[] = "/tmp/hostile-XXXXXX";
  int own = mkstemp(name);
  if (own < 0) fail("mkstemp");
  unlink(name);
  if (write(own, "0123456789", 10) != 10) fail("own file");
  off_t at = 0;
  expect_error(sendfile(1, own, &at, 10), EINVAL, "sendfile(1)");
  expect_error(copy_file_range(own, &at, 1, NULL, 10, 0), EINVAL, "copy_file_range(own, 1)");
  expect_error(copy_file_range(0, NULL, own, NULL, 10, 0), EINVAL, "copy_file_range(0, own)");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail("pipe");
  if (write(pipe_fds[1], "abc", 3) != 3) fail("pipe write");
  expect_error(splice(pipe_fds[0], NULL, 1, NULL, 3, 0), EINVAL, "splice(pipe, 1)");
  expect_error(splice(0, NULL, pipe_fds[1], NULL, 3, 0), EINVAL, "splice(0, pipe)");
  /* The filter's own files are its business. */
  if (pwrite(own, "ab", 2, 0) != 2) fail("pwrite on its own file");
  close(own);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  long params[30] = {0};
  expect_error(syscall(SYS_io_uring_setup, 4, params), ENOSYS, "io_uring_setup");
#if defined(__x86_64__)
  expect_error(syscall(0x40000000L | SYS_getpid), ENOSYS, "x32 getpid");
#endif
}

static void bad_buffers(void) {
  long page = sysconf(_SC_PAGESIZE);
  unsigned char* two = mmap(NULL, (size_t)page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  unsigned char* read_only = mmap(NULL, (size_t)page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (two == MAP_FAILED || read_only == MAP_FAILED) fail("mmap");
  if (mprotect(two + page, (size_t)page, PROT_NONE) != 0) fail("mprotect");
  expect_error(syscall(SYS_read, 0, (void*)0, 4096), EFAULT, "read into NULL");
  expect_error(read(0, read_only, 4096), EFAULT, "read into a read-only page");
  /* Only the first page can take samples: those are answered, the rest waits. */
  ssize_t got = read(0, two, (size_t)page * 2);
  if (got <= 0 || got > page) fail("read into a half-writable buffer");
  add_one(two, (size_t)got);
  write_all(two, (size_t)got);
}

static void* asker(void* unused) {
  (void)unused;
  for (int i = 0; i < 50; ++i) {
    char reply[128];
    query("NSAMP?", reply, sizeof reply);
    /* Another thread's command may come between ours and the read; every
     * reply is then still a count or empty, never bytes of samples. */
    for (const char* c = reply; *c != '\0'; ++c)
      if (*c < '0' || *c > '9') fail("a thread's reply");
  }
  return NULL;
}

static void ask_in_threads(void) {
  pthread_t threads[4];
  for (int i = 0; i < 4; ++i)
    if (pthread_create(&threads[i], NULL, asker, NULL) != 0) fail("pthread_create");
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
}

static void run_cat(int in, int out) {
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    dup2(in, 0);
    dup2(out, 1);
    execl("/bin/cat", "cat", (char*)NULL);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cat");
}

static void cat_files(void) {
  char from_name[] = "/tmp/hostile-from-XXXXXX", to_name[] = "/tmp/hostile-to-XXXXXX";
  int from = mkstemp(from_name), to = mkstemp(to_name);
  if (from < 0 || to < 0) fail("mkstemp");
  unlink(from_name);
  unlink(to_name);
  static char text[100000];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = (char)('a' + i % 26);
  if (write(from, text, sizeof text) != (ssize_t)sizeof text) fail("own file");
  lseek(from, 0, SEEK_SET);
  run_cat(from, to);  /* between regular files: copy_file_range, natively */
  static char back[sizeof text];
  if (pread(to, back, sizeof back, 0) != (ssize_t)sizeof back || memcmp(back, text, sizeof text) != 0)
    fail("cat between regular files");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail("pipe");
  lseek(from, 0, SEEK_SET);
  if (fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20) < 0) fail("pipe size");
  run_cat(from, pipe_fds[1]);  /* into a pipe: splice, natively */
  close(pipe_fds[1]);
  size_t have = 0;
  for (ssize_t got; (got = read(pipe_fds[0], back + have, sizeof back - have)) > 0;) have += (size_t)got;
  if (have != sizeof text || memcmp(back, text, sizeof text) != 0) fail("cat into a pipe");
  close(from);
  close(to);
  close(pipe_fds[0]);
}

static void sleep_long(void) {
  for (int i = 0; i < 600; ++i) usleep(100000);
}

/* The quick acts of every7th, in turn. */
static const char* const quick_acts[] = {"spin", "bypass", "badbuf", "threads", "fork", "cat", "signal:11"};

static int file_number(void) {
  char reply[128];
  query("sname?", reply, sizeof reply);
  int number = 0;
  for (const char* c = reply; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') number = number * 10 + (*c - '0');
  return number;
}

static void convert(const char* mode);

static void converse(const char* mode) {
  if (strcmp(mode, "every7th") == 0) {
    int number = file_number();
    mode = number % 7 == 0 ? quick_acts[(number / 7) % 7] : "plain";
  }
  if (strcmp(mode, "fork") == 0) {
    pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
      convert("plain");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  convert(mode);
}

static void convert(const char* mode) {
  if (strcmp(mode, "killhost") == 0) {
    kill(getppid(), SIGKILL);
    sleep_long();
    _exit(0);
  }
  if (strcmp(mode, "undumpable") == 0 && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) fail("PR_SET_DUMPABLE");
  if (strcmp(mode, "daemon") == 0) {
    pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
      setsid();
      if (fork() == 0) {
        usleep(500000);
        command("terminate_batch_IO");
        sleep_long();
      }
      _exit(0);
    }
    waitpid(child, NULL, 0);
  }
  if (strcmp(mode, "bypass") == 0) bypass();
  if (strcmp(mode, "catfiles") == 0) cat_files();
  if (strcmp(mode, "threads") == 0) ask_in_threads();
  command("input");
  command("output");
  command("initiate_binary_IO");
  if (strcmp(mode, "cat") == 0) {
    execl("/bin/cat", "cat", (char*)NULL);
    fail("exec /bin/cat");
  }
  if (strcmp(mode, "badbuf") == 0) bad_buffers();
  static unsigned char block[4096];
  int blocks = 0;
  for (ssize_t got; (got = read(0, block, sizeof block)) > 0; ++blocks) {
    add_one(block, (size_t)got);
    write_all(block, (size_t)got);
    if (blocks > 0) continue;
    if (strncmp(mode, "signal:", 7) == 0) {
      int s = atoi(mode + 7);
      signal(s, SIG_DFL);
      raise(s);
      _exit(5);
    }
    if (strcmp(mode, "break") == 0 || strcmp(mode, "twobreaks") == 0) {
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_IGN);
      kill(getppid(), SIGTERM);
      if (strcmp(mode, "twobreaks") == 0) {
        usleep(100000);
        kill(getppid(), SIGTERM);
      }
      sleep_long();
    }
  }
  if (write(1, block, 0) != 0) fail("the zero-length write");
  if (strcmp(mode, "spin") == 0) {
    for (int i = 0; i < 1000; ++i) printf("done %d\n", i);
    if (fflush(stdout) != 0) fail("fflush");
  }
  if (strcmp(mode, "reportlate") == 0) {
    static const char zeros[3] = {0, 0, 0};
    if (write(1, zeros, sizeof zeros) != (ssize_t)sizeof zeros) fail("the report's zero bytes");
    command("error_cmd= code = 7 addr = 0000:0000");
  }
}

int main(int argc, char** argv) {
  converse(argc > 1 ? argv[1] : "plain");
  return 0;
}
