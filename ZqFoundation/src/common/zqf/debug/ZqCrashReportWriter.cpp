#include <zqf/debug/ZqCrashReportWriter.h>

#include <zqf/log/ZqLog.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr size_t kNameSize = 512;
constexpr size_t kStackSize = 64 * 1024;
constexpr size_t kAltStackSize = 64 * 1024;

// A fixed buffer filled without allocation; what does not fit is dropped.
struct Text {
  char* data;
  size_t capacity;
  size_t size = 0;

  void Add(char c) {
    if (size + 1 < capacity) data[size++] = c;
    data[size] = '\0';
  }
  void Add(const char* text) {
    for (; *text != '\0'; ++text) Add(*text);
  }
  void AddNumber(long long value, int width = 0) {
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) Add('-');
    for (int pad = count; pad < width; ++pad) Add('0');
    while (count > 0) Add(digits[--count]);
  }
  void AddHex(unsigned long long value) {
    Add("0x");
    char digits[20];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    while (count > 0) Add(digits[--count]);
  }
  // As a JSON string, quotes included.
  void AddQuoted(const char* text, size_t length) {
    Add('"');
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\') {
        Add('\\');
        Add(static_cast<char>(c));
      } else if (c < 0x20) {
        Add("\\u00");
        Add("0123456789abcdef"[c / 16]);
        Add("0123456789abcdef"[c % 16]);
      } else {
        Add(static_cast<char>(c));
      }
    }
    Add('"');
  }
};

// Set by Install, read by the handler.
int gFolder = -1;
int gStackPipe[2] = {-1, -1};
char gProduct[256];
long gUtcOffsetSeconds = 0;
char gName[kNameSize];
char gReport[kStackSize + 4096];
char gStack[kStackSize];
std::atomic<bool> gWriting{false};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Year, month and day of a day count since 1970-01-01 (the proleptic Gregorian calendar).
void CivilFromDays(long long days, long long& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// "YYYY-MM-DD<between>hh<colon>mm<colon>ss".
void AddDateTime(Text& text, long long seconds, char between, const char* colon) {
  long long days = seconds / 86400;
  long long inDay = seconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  long long year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, year, month, day);
  text.AddNumber(year, 4);
  text.Add('-');
  text.AddNumber(month, 2);
  text.Add('-');
  text.AddNumber(day, 2);
  text.Add(between);
  text.AddNumber(inDay / 3600, 2);
  text.Add(colon);
  text.AddNumber(inDay / 60 % 60, 2);
  text.Add(colon);
  text.AddNumber(inDay % 60, 2);
}

void AddName(Text& name, const char* product, long long seconds, long utcOffset, long pid) {
  name.Add(product);
  name.Add('-');
  AddDateTime(name, seconds + utcOffset, '-', "");
  name.Add('-');
  name.AddNumber(pid);
  name.Add(".json");
}

void WriteAll(int file, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void AddStack(Text& report) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, gStackPipe[1]);
  size_t size = 0;
  for (;;) {
    const ssize_t got = ::read(gStackPipe[0], gStack + size, sizeof(gStack) - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size == sizeof(gStack)) break;
  }
  report.Add("  \"stack\" : [");
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && gStack[i] != '\n') continue;
    if (i > start) {
      report.Add(first ? "\n    " : ",\n    ");
      report.AddQuoted(gStack + start, i - start);
      first = false;
    }
    start = i + 1;
  }
  report.Add("\n  ]\n");
}

void Handle(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (gWriting.exchange(true)) {
    // Another thread writes the report and then ends the process.
    for (;;) ::pause();
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long pid = static_cast<long>(::getpid());
  Text name{gName, sizeof(gName)};
  AddName(name, gProduct, now.tv_sec, gUtcOffsetSeconds, pid);
  const int file = ::openat(gFolder, gName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file >= 0) {
    Text report{gReport, sizeof(gReport)};
    report.Add("{\n  \"product\" : ");
    report.AddQuoted(gProduct, std::strlen(gProduct));
    report.Add(",\n  \"pid\" : ");
    report.AddNumber(pid);
    report.Add(",\n  \"signal\" : ");
    report.AddNumber(signal);
    report.Add(",\n  \"signalName\" : \"");
    report.Add(SignalName(signal));
    report.Add("\",\n");
    // Only a fault has an address; a sent signal carries the sender there.
    if (info != nullptr && signal != SIGABRT && info->si_code > 0) {
      report.Add("  \"faultAddress\" : \"");
      report.AddHex(reinterpret_cast<unsigned long long>(info->si_addr));
      report.Add("\",\n");
    }
    report.Add("  \"crashTime\" : \"");
    AddDateTime(report, now.tv_sec, 'T', ":");
    report.Add("Z\",\n  \"thread\" : ");
    char thread[17] = {};
    ::prctl(PR_GET_NAME, thread, 0, 0, 0);
    report.AddQuoted(thread, std::strlen(thread));
    report.Add(",\n");
    AddStack(report);
    report.Add("}\n");
    WriteAll(file, gReport, report.size);
    ::fsync(file);
    ::close(file);
  }
  errno = savedErrno;
  // The handler was reset on entry: the signal, pending until the handler returns, ends the
  // process with its usual action (a fault repeats on return).
  ::raise(signal);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = Handle;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

namespace ZqCrashReportWriter {

void Reinstall() {
  if (gFolder >= 0) InstallHandler();
}

std::string ReportFileName(const std::string& product, long long secondsSince1970, long utcOffsetSeconds, long pid) {
  char buffer[kNameSize];
  Text name{buffer, sizeof(buffer)};
  AddName(name, product.c_str(), secondsSince1970, utcOffsetSeconds, pid);
  return std::string(buffer, name.size);
}

bool Install(const std::filesystem::path& folder, const std::string& product) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    ZqPrintWarning("Crash reports cannot be written to %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  if (gStackPipe[0] < 0 && ::pipe2(gStackPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    ZqPrintWarning("Crash reports get no stack: %s", std::strerror(errno));
    gStackPipe[0] = gStackPipe[1] = -1;
  }
  const int previous = gFolder;
  gFolder = opened;
  if (previous >= 0) ::close(previous);
  const size_t length = std::min(product.size(), sizeof(gProduct) - 1);
  std::memcpy(gProduct, product.data(), length);
  gProduct[length] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  gUtcOffsetSeconds = local.tm_gmtoff;
  // The first backtrace loads the unwinder, which allocates: never in the handler.
  void* frames[2];
  ::backtrace(frames, 2);
  // A stack overflow on the installing thread still leaves room to write its report.
  static char* alternateStack = new char[kAltStackSize];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = kAltStackSize;
  ::sigaltstack(&stack, nullptr);
  InstallHandler();
  return true;
}

}  // namespace ZqCrashReportWriter
