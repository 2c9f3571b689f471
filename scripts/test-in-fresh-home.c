/* Runs one test program with XDG data, state, config, runtime and desktop folders of its own,
 * removed afterwards: no test writes into the user's folders, and tests running side by side share
 * no stores, locks or sockets (a shared runtime folder shares the engine lock, so that one test's
 * engine would leave the arrays to another's). Usage: test-in-fresh-home <program> [arguments...]
 *
 * The test environment: no real-time scheduling, the null sound output, no DNS-SD browsing for
 * network cameras, no live detectors in the program's main module, one OpenBLAS thread per
 * program (tests run side by side), and Mesa's software renderer drawing in the thread that
 * draws (its rasterizer threads took a fifth more processor time in the window tests than they
 * saved, with tests running side by side) and the program's OpenGL views without multisampling
 * (a sixth less processor time in the window tests), and no session bus nor accessibility bridge
 * (without a bus, libdbus starts one from a forked child, which once hung in the thread
 * sanitizer's allocator). A value already set in the environment is kept.
 *
 * A test that hangs ends after ZQ_TEST_TIMEOUT seconds (default 600; 0 for none), with what it
 * started: the program runs in a process group of its own, which gets SIGTERM, and SIGKILL ten
 * seconds later, so that a process left behind does not hold the test runner's output open. The
 * exit status is the program's (128 + the signal that ended it), 124 when the time ran out and
 * 137 when the program had to be killed.
 *
 * Under the thread sanitizer (TSAN_OPTIONS set, without a log_path of its own) every sanitized
 * process the test starts, the program and the programs it runs (zq-api-host, the window's
 * program), writes its reports into a folder of the test's own: a child's report reached no one
 * before, as the test reads its child's output or none of it. When the program ends, each report
 * is copied to standard error, and one that finds a fault (a race, a lock-order inversion, a
 * thread leak, a call unsafe in a signal handler) makes the exit status 66, as the sanitizer's
 * own, where it was 0. A deadly signal's report is copied but decides nothing: some tests end a
 * child with one on purpose.
 *
 * With ZQ_TEST_CPU_LOG naming a file, a line "<test> <processor seconds> <MiB>" is appended to it
 * when the program ends: the test its --gtest_filter names (else the program's name), the user and
 * system time of the program and the children it waited for (scripts/write-test-costs.py), and the
 * largest resident size among them (scripts/test-memory.txt).
 *
 * One process instead of a shell with mktemp, mkdir, timeout and rm: thousands of tests start
 * through it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char* const kDefaults[][2] = {
    {"ZQ_REALTIME_SCHEDULING", "0"}, {"ZQ_TEST_MODE", "1"},        {"ZQ_AUDIO_OUTPUT", "null"},
    {"ZQ_NETWORK_CAMERAS", "off"},   {"ZQ_LIVE_DETECTION", "off"}, {"OPENBLAS_NUM_THREADS", "1"},
    {"LP_NUM_THREADS", "0"},         {"ZQ_GL_SAMPLES", "0"},       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
    {"NO_AT_BRIDGE", "1"},
};
static const double kKillAfterSeconds = 10;
static const int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

static char gHome[4096];

static void Fail(const char* what) { fprintf(stderr, "test-in-fresh-home: %s: %s\n", what, strerror(errno)); }

static int RemoveEntry(const char* path, const struct stat* info, int kind, struct FTW* walk) {
  (void)info;
  (void)walk;
  if ((kind == FTW_DP || kind == FTW_DNR ? rmdir(path) : unlink(path)) != 0 && errno != ENOENT) Fail(path);
  return 0;
}

static void RemoveHome(void) { nftw(gHome, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

static int SetFolder(const char* name, const char* leaf) {
  char path[sizeof gHome + 16];
  snprintf(path, sizeof path, "%s/%s", gHome, leaf);
  return setenv(name, path, 1);
}

/* Seconds with an optional unit (s, m, h or d), as timeout(1) reads them; -1 when malformed. */
static double ParseDuration(const char* text) {
  char* end = NULL;
  errno = 0;
  double seconds = strtod(text, &end);
  if (end == text || errno != 0 || seconds < 0) return -1;
  switch (*end) {
    case '\0':
    case 's':
      break;
    case 'm':
      seconds *= 60;
      break;
    case 'h':
      seconds *= 3600;
      break;
    case 'd':
      seconds *= 86400;
      break;
    default:
      return -1;
  }
  if (*end != '\0' && end[1] != '\0') return -1;
  return seconds;
}

/* Appends "<test> <processor seconds>" to the file ZQ_TEST_CPU_LOG names, in one write, so that
 * tests ending side by side do not interleave their lines. */
static void LogProcessorTime(int argc, char** argv) {
  const char* path = getenv("ZQ_TEST_CPU_LOG");
  if (!path || !*path) return;
  const char* slash = strrchr(argv[1], '/');
  const char* name = slash ? slash + 1 : argv[1];
  static const char kFilter[] = "--gtest_filter=";
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], kFilter, sizeof kFilter - 1) == 0) name = argv[i] + sizeof kFilter - 1;
  }
  struct rusage usage;
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return;
  const double seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  char line[4096];
  const int length = snprintf(line, sizeof line, "%s %.3f %ld\n", name, seconds, usage.ru_maxrss / 1024);
  if (length <= 0 || (size_t)length >= sizeof line) return;
  const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) {
    Fail(path);
    return;
  }
  if (write(file, line, (size_t)length) != length) Fail(path);
  close(file);
}

/* The thread sanitizer's reports go to files "report.<pid>" in <home>/sanitizer. */
static void CollectSanitizerReports(void) {
  const char* options = getenv("TSAN_OPTIONS");
  if (!options || !*options || strstr(options, "log_path=")) return;
  char folder[sizeof gHome + 16];
  snprintf(folder, sizeof folder, "%s/sanitizer", gHome);
  if (mkdir(folder, 0700) != 0) {
    Fail(folder);
    return;
  }
  const size_t length = strlen(options) + strlen(folder) + 32;
  char* collected = malloc(length);
  if (!collected) return;
  snprintf(collected, length, "%s log_path=%s/report", options, folder);
  if (setenv("TSAN_OPTIONS", collected, 1) != 0) Fail("setenv");
  free(collected);
}

/* Copies each report of the test's processes to standard error; 1 when one finds a fault. */
static int PrintSanitizerReports(void) {
  char folder[sizeof gHome + 16];
  snprintf(folder, sizeof folder, "%s/sanitizer", gHome);
  DIR* reports = opendir(folder);
  if (!reports) return 0;
  int found = 0;
  const struct dirent* entry;
  while ((entry = readdir(reports)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char path[sizeof folder + 256];
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    FILE* report = fopen(path, "r");
    if (!report) {
      Fail(path);
      continue;
    }
    fprintf(stderr, "test-in-fresh-home: the thread sanitizer's %s:\n", entry->d_name);
    char line[4096];
    while (fgets(line, sizeof line, report)) {
      if (strstr(line, "WARNING: ThreadSanitizer:") || strstr(line, "FATAL: ThreadSanitizer")) found = 1;
      fputs(line, stderr);
    }
    fclose(report);
  }
  closedir(reports);
  return found;
}

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The program and the processes it started that stayed in its group. */
static void SignalGroup(pid_t child, int sig) {
  kill(child, sig);
  kill(-child, sig);
  if (sig != SIGKILL && sig != SIGCONT) {
    kill(child, SIGCONT);
    kill(-child, SIGCONT);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: test-in-fresh-home <program> [arguments...]\n");
    return 125;
  }
  const char* timeoutText = getenv("ZQ_TEST_TIMEOUT");
  const double timeoutSeconds = ParseDuration(timeoutText && *timeoutText ? timeoutText : "600");
  if (timeoutSeconds < 0) {
    fprintf(stderr, "test-in-fresh-home: invalid time interval '%s'\n", timeoutText);
    return 125;
  }

  const char* tmp = getenv("TMPDIR");
  snprintf(gHome, sizeof gHome, "%s/zqtest-home.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(gHome)) {
    Fail(gHome);
    return 1;
  }
  char runtime[sizeof gHome + 16];
  snprintf(runtime, sizeof runtime, "%s/runtime", gHome);
  if (mkdir(runtime, 0700) != 0) Fail(runtime);
  if (SetFolder("XDG_DATA_HOME", "data") != 0 || SetFolder("XDG_STATE_HOME", "state") != 0 ||
      SetFolder("XDG_CONFIG_HOME", "config") != 0 || SetFolder("XDG_RUNTIME_DIR", "runtime") != 0) {
    Fail("setenv");
    RemoveHome();
    return 1;
  }
  // The desktop too (the default recordings folder lies on it).
  const char* config = getenv("XDG_CONFIG_HOME");
  char dirs[sizeof gHome + 32];
  snprintf(dirs, sizeof dirs, "%s/user-dirs.dirs", config);
  FILE* file = NULL;
  if (mkdir(config, 0777) != 0 || !(file = fopen(dirs, "w"))) {
    Fail(dirs);
  } else {
    fprintf(file, "XDG_DESKTOP_DIR=\"%s/desktop\"\n", gHome);
    if (fclose(file) != 0) Fail(dirs);
  }
  // GoogleTest's TempDir() too: files a test names there stay its own when copies run side by side.
  char scratch[sizeof gHome + 16];
  snprintf(scratch, sizeof scratch, "%s/tmp", gHome);
  if (mkdir(scratch, 0700) != 0 || SetFolder("TEST_TMPDIR", "tmp") != 0) Fail(scratch);
  for (size_t i = 0; i < sizeof kDefaults / sizeof kDefaults[0]; ++i) setenv(kDefaults[i][0], kDefaults[i][1], 0);
  CollectSanitizerReports();

  // The signals this process waits for stay blocked here and are unblocked in the program.
  sigset_t waited, previous;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i) sigaddset(&waited, kForwarded[i]);
  sigprocmask(SIG_BLOCK, &waited, &previous);

  const pid_t child = fork();
  if (child < 0) {
    Fail("fork");
    RemoveHome();
    return 125;
  }
  if (child == 0) {
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    execvp(argv[1], argv + 1);
    const int error = errno;
    Fail(argv[1]);
    _exit(error == ENOENT ? 127 : 126);
  }
  // Also here, so that the group exists before a signal is sent to it.
  setpgid(child, child);

  // As timeout(1): the first signal (the time running out or one forwarded) starts the ten
  // seconds after which the group is killed.
  double deadline = timeoutSeconds > 0 ? Now() + timeoutSeconds : 0;
  int nextIsKill = 0, timedOut = 0, killed = 0, status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) {
      Fail("waitpid");
      status = 125 << 8;
      break;
    }
    int sig;
    if (deadline > 0) {
      const double left = deadline - Now();
      struct timespec wait = {0, 0};
      if (left > 0) {
        wait.tv_sec = (time_t)left;
        wait.tv_nsec = (long)((left - (double)wait.tv_sec) * 1e9);
      }
      sig = sigtimedwait(&waited, NULL, &wait);
    } else {
      sig = sigwaitinfo(&waited, NULL);
    }
    if (sig == SIGCHLD || (sig < 0 && errno == EINTR)) continue;
    if (sig < 0 && errno != EAGAIN) {
      Fail("sigtimedwait");
      continue;
    }
    int sent = sig;
    if (sig < 0) {  // the deadline passed
      timedOut = 1;
      sent = nextIsKill ? SIGKILL : SIGTERM;
    }
    if (sent == SIGKILL) {
      killed = 1;
      deadline = 0;
    } else if (!nextIsKill) {
      nextIsKill = 1;
      deadline = Now() + kKillAfterSeconds;
    }
    SignalGroup(child, sent);
  }
  LogProcessorTime(argc, argv);
  const int reported = PrintSanitizerReports();
  RemoveHome();
  if (killed) return 128 + SIGKILL;
  if (timedOut) return 124;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  if (reported && WEXITSTATUS(status) == 0) return 66;
  return WEXITSTATUS(status);
}
