#include <zqf/log/ZqBasicLogger.h>

#include <zqf/time/ZqTimestamp.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace zqf::Logging {

namespace {

constexpr size_t kLineSize = 512;
constexpr uint64_t kMaxLogFileBytes = 5ULL * 1024 * 1024;
constexpr uint64_t kMaxLogFolderBytes = 50ULL * 1024 * 1024;
constexpr size_t kMaxLogFolderEntries = 50;
// How long a message may wait in the file's buffer for the lines that follow it. A reader
// following the file sees it within about this time; a killed process loses at most this much.
constexpr std::chrono::milliseconds kFlushDelay(20);
// Folders of older versions that only take space.
constexpr const char* kObsoleteFolders[] = {"log", "device_status", "register"};

const char* LevelText(Level level) {
  switch (level) {
    case Warning:
      return "- WARNING";
    case Error:
      return "- ERROR";
    default:
      return "";
  }
}

int ThresholdFor(ZqPrintLevel level) {
  if (level > 3) {
    throw std::invalid_argument("Invalid log level");
  }
  return 3 - level;
}

// The logger sits below the file-system helpers (they log), so it walks its folder itself.
std::vector<std::string> SortedVisibleEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.') {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes of the regular files in the folder and below; links to folders are not followed.
uint64_t FolderBytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) {
        total += size;
      }
    }
  }
  return total;
}

struct ConsoleHandler {
  int threshold = 0;
};

class LogFileHandler {
 public:
  LogFileHandler(int threshold, fs::path folder, std::string stem, int processId)
      : threshold_(threshold), folder_(std::move(folder)), stem_(std::move(stem)), processId_(processId) {}
  ~LogFileHandler() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  LogFileHandler(const LogFileHandler&) = delete;
  LogFileHandler& operator=(const LogFileHandler&) = delete;

  int Threshold() const { return threshold_; }

  // The file for the next line, rolling to a new one above the size limit; null when none
  // could be opened. Failures are reported on `console`.
  std::FILE* GetFile(std::FILE* console) {
    if (file_ != nullptr && bytesWritten_ <= kMaxLogFileBytes) {
      return file_;
    }
    try {
      OpenNewFile();
    } catch (const std::exception& error) {
      std::fprintf(console, "Could not open log file: %s\n", error.what());
    }
    return file_;
  }

  void CountBytes(int written) {
    if (written > 0) {
      bytesWritten_ += static_cast<uint64_t>(written);
    }
  }

  // Hands the buffered lines of the open file to the operating system.
  void Flush() {
    if (file_ != nullptr) {
      std::fflush(file_);
    }
  }

 private:
  void TrimFolder() {
    for (const char* obsolete : kObsoleteFolders) {
      fs::remove_all(folder_ / obsolete);
    }
    std::vector<std::string> names = SortedVisibleEntries(folder_);
    for (size_t i = 0; i + kMaxLogFolderEntries < names.size(); ++i) {
      fs::remove(folder_ / names[i]);
    }
    while (FolderBytes(folder_) > kMaxLogFolderBytes) {
      names = SortedVisibleEntries(folder_);
      if (names.empty()) {
        break;
      }
      fs::remove(folder_ / names.front());
    }
  }

  // The lines name recordings, files and client addresses: the folder and its files are the
  // user's alone. A folder made open by an older version is narrowed when the first file starts.
  void OpenNewFile() {
    if (fs::is_directory(folder_)) {
      if (!narrowed_) {
        NarrowFolder();
      }
      TrimFolder();
    } else if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      throw fs::filesystem_error("cannot create directory", folder_, std::error_code(errno, std::generic_category()));
    }
    narrowed_ = true;
    const fs::path path = folder_ / (ZqTimestamp::Now().ToFileNameFriendlyUtcString(0) + "-" +
                                     std::to_string(processId_) + "-" + stem_ + ".log");
    detail::RenameExistingLogFileIfItExists(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
      const int error = errno;
      if (fd >= 0) {
        ::close(fd);
      }
      throw std::runtime_error("Could not open logfile: " + std::string(std::strerror(error)));
    }
    struct stat info {};
    const uint64_t size = ::fstat(fileno(file), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (file_ != nullptr) {
      std::fclose(file_);
    }
    file_ = file;
    bytesWritten_ = size;
  }

  // A folder that others may enter or read becomes 0700; one the user cannot change (not its
  // own) keeps its mode, and the files in it stay 0600.
  void NarrowFolder() {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
      ::chmod(folder_.c_str(), info.st_mode & 0700);
    }
  }

  const int threshold_;
  const fs::path folder_;
  const std::string stem_;
  const int processId_;
  std::FILE* file_ = nullptr;
  uint64_t bytesWritten_ = 0;
  bool narrowed_ = false;
};

class CustomHandler {
 public:
  using Function = std::function<void(Level, const std::string&)>;

  explicit CustomHandler(Function function) : function_(std::move(function)) {
    if (!function_) {
      throw std::runtime_error("CustomHandler: Handler is not callable");
    }
  }

  int Threshold() const { return 0; }

  void Handle(Level level, const char* lineFormat, va_list args, std::FILE* console) {
    std::vsnprintf(buffer_, sizeof(buffer_), lineFormat, args);
    // The function must not throw; one that does loses its line, and the others go on.
    try {
      function_(level, std::string(buffer_));
    } catch (const std::exception& error) {
      std::fprintf(console, "Custom log function failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(console, "Custom log function failed\n");
    }
  }

 private:
  char buffer_[kLineSize] = {};
  Function function_;
};

}  // namespace

// The line's time text. The text of the whole second is kept between lines, as making it
// costs more than the rest of a line.
class LineClock {
 public:
  const char* Format() {
    const ZqTimestamp now = ZqTimestamp::Now();
    const long long nanoseconds = now.GetNanoSeconds();
    if (nanoseconds < 0) {
      text_ = now.GetFormattedString(3, false, false);
      second_ = -1;
      return text_.c_str();
    }
    const long long second = nanoseconds / 1'000'000'000;
    if (second != second_) {
      text_ = ZqTimestamp(second * 1'000'000'000).GetFormattedString(0, false, false) + ".000";
      second_ = second;
    }
    const long long milliseconds = nanoseconds % 1'000'000'000 / 1'000'000;
    char* digits = text_.data() + text_.size() - 3;
    digits[0] = static_cast<char>('0' + milliseconds / 100);
    digits[1] = static_cast<char>('0' + milliseconds / 10 % 10);
    digits[2] = static_cast<char>('0' + milliseconds % 10);
    return text_.c_str();
  }

 private:
  long long second_ = -1;
  std::string text_;
};

struct BasicLogger::State {
  ~State() { StopFlusher(); }

  // Under the mutex, after a message went into the log file's buffer: the flusher writes it out
  // within kFlushDelay. Only the first line after a flush wakes the flusher, so the lines of a
  // burst cost no system call of their own.
  void FlushSoon() {
    if (flushPending) {
      return;
    }
    if (!flusher.joinable() && !forkedChild) {
      try {
        flusher = std::thread([this] { RunFlusher(); });
      } catch (const std::system_error&) {
        // No thread to be had: the line goes out now, as every later one until a thread starts.
      }
    }
    if (!flusher.joinable() || forkedChild) {
      logFile->Flush();
      return;
    }
    flushPending = true;
    flushWanted.notify_one();
  }

  void RunFlusher() {
    ::pthread_setname_np(::pthread_self(), "ZqLogFlusher");
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      flushWanted.wait(lock, [this] { return stopFlusher || flushPending; });
      if (stopFlusher) {
        return;
      }
      // The lines that follow within the delay go out with the first one.
      flushWanted.wait_for(lock, kFlushDelay, [this] { return stopFlusher; });
      if (logFile) {
        logFile->Flush();
      }
      flushPending = false;
    }
  }

  void StopFlusher() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopFlusher = true;
    }
    flushWanted.notify_one();
    if (flusher.joinable()) {
      flusher.join();
    }
  }

  mutable std::mutex mutex;
  LineClock clock;
  char line[kLineSize] = {};
  char previousFormat[kMaxMessageSize] = {};
  uint32_t repeatCount = 0;
  std::unique_ptr<ConsoleHandler> console = std::make_unique<ConsoleHandler>();
  std::unique_ptr<LogFileHandler> logFile;
  std::unique_ptr<CustomHandler> custom;
  std::FILE* consoleStream = stderr;
  // The flusher thread, started by the first message that goes into the file's buffer; it waits
  // on flushWanted, under the mutex.
  std::condition_variable flushWanted;
  std::thread flusher;
  bool flushPending = false;
  bool stopFlusher = false;
  // In a forked child, which has no flusher: every line goes out at once.
  bool forkedChild = false;
};

BasicLogger& BasicLogger::GetInstance() {
  // Never destroyed, so that objects torn down at exit can still log; the C library closes the
  // log file when the process exits.
  static BasicLogger* const instance = [] {
    auto* logger = new BasicLogger();
    // A forked child may log (a check run apart from the process): no other thread may hold the
    // lock when the process forks, or the child's first line would wait for ever. The file's
    // buffer is emptied first, so that the child does not write the parent's lines again; the
    // child has no flusher and writes each of its lines at once.
    ::pthread_atfork(
        [] {
          State& state = *GetInstance().state_;
          state.mutex.lock();
          if (state.logFile) {
            state.logFile->Flush();
          }
        },
        [] { GetInstance().state_->mutex.unlock(); },
        [] {
          State& state = *GetInstance().state_;
          state.forkedChild = true;
          state.flushPending = false;
          state.mutex.unlock();
        });
    return logger;
  }();
  return *instance;
}

BasicLogger::BasicLogger() : state_(std::make_unique<State>()) {}

BasicLogger::~BasicLogger() = default;

void BasicLogger::Log(Level level, const char* format, va_list args) noexcept {
  const size_t length = std::strlen(format);
  if (length >= kMaxMessageSize) {
    std::fputs("Assertion failed: std::strlen(message) < kMaxMessageSize\n", stderr);
    std::abort();
  }
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  try {
    if (std::strchr(format, '%') == nullptr && std::memcmp(format, state.previousFormat, length + 1) == 0) {
      ++state.repeatCount;
      return;
    }
    if (state.repeatCount != 0) {
      std::fprintf(state.consoleStream, "Suppressed %u line(s) of the above line\n", state.repeatCount);
    }
    std::memset(state.previousFormat, 0, sizeof(state.previousFormat));
    std::memcpy(state.previousFormat, format, length);
    state.repeatCount = 0;

    std::snprintf(state.line, sizeof(state.line), "%s-UTC %s: %s", state.clock.Format(), LevelText(level), format);

    if (state.console && level >= state.console->threshold) {
      va_list copy;
      va_copy(copy, args);
      std::vfprintf(state.consoleStream, state.line, copy);
      va_end(copy);
      std::fputc('\n', state.consoleStream);
    }
    if (state.logFile && level >= state.logFile->Threshold()) {
      if (std::FILE* file = state.logFile->GetFile(state.consoleStream)) {
        va_list copy;
        va_copy(copy, args);
        state.logFile->CountBytes(std::vfprintf(file, state.line, copy));
        va_end(copy);
        state.logFile->CountBytes(std::fputc('\n', file) == EOF ? 0 : 1);
        // A message reaches the file soon after. A warning or an error is on the disk when its
        // call returns: the line that tells why a unit failed must survive the power cut that
        // may follow.
        if (level < Warning) {
          state.FlushSoon();
        } else if (std::fflush(file) == 0) {
          ::fdatasync(fileno(file));
        }
      }
    }
    if (state.custom && level >= state.custom->Threshold()) {
      va_list copy;
      va_copy(copy, args);
      state.custom->Handle(level, state.line, copy, state.consoleStream);
      va_end(copy);
    }
  } catch (...) {
    // A line that cannot be written (out of memory) is lost; the caller goes on.
  }
}

void BasicLogger::Print(Level level, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  Log(level, format, args);
  va_end(args);
}

void BasicLogger::SetConsoleLevel(ZqPrintLevel level) {
  const int threshold = ThresholdFor(level);
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (level <= 0) {
    state_->console.reset();
  } else {
    state_->console = std::make_unique<ConsoleHandler>(ConsoleHandler{threshold});
  }
}

ZqPrintLevel BasicLogger::GetConsoleLevel() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->console ? 3 - state_->console->threshold : 0;
}

void BasicLogger::SetLogFileLevel(ZqPrintLevel level, const fs::path& folder, const std::string& executableStem,
                                  int processId) {
  const int threshold = ThresholdFor(level);
  std::unique_ptr<LogFileHandler> handler;
  if (level > 0) {
    handler = std::make_unique<LogFileHandler>(threshold, folder, executableStem, processId);
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->logFile = std::move(handler);
}

ZqPrintLevel BasicLogger::GetLogFileLevel() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->logFile ? 3 - state_->logFile->Threshold() : 0;
}

void BasicLogger::SetCustomHandler(std::function<void(Level, const std::string&)> handler) {
  std::unique_ptr<CustomHandler> custom;
  if (handler) {
    custom = std::make_unique<CustomHandler>(std::move(handler));
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->custom = std::move(custom);
  // A new handler starts a fresh fold: a line equal to the one before it reaches the handler.
  if (state_->repeatCount != 0) {
    std::fprintf(state_->consoleStream, "Suppressed %u line(s) of the above line\n", state_->repeatCount);
    state_->repeatCount = 0;
  }
  std::memset(state_->previousFormat, 0, sizeof(state_->previousFormat));
}

void BasicLogger::SetConsoleStream(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->consoleStream = stream != nullptr ? stream : stderr;
}

namespace detail {

void RenameExistingLogFileIfItExists(const fs::path& path) {
  // A path that cannot be examined is left to the opening, which reports why.
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) {
    fs::rename(path, createNewUniqueName(path));
  }
}

fs::path createNewUniqueName(const fs::path& path) {
  const fs::path folder = path.parent_path();
  const std::string prefix = path.stem().string() + "-";
  long long largest = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder)) {
    const std::string stem = entry.path().stem().string();
    if (!stem.starts_with(prefix)) {
      continue;
    }
    long long number = 0;
    std::from_chars(stem.data() + prefix.size(), stem.data() + stem.size(), number);
    largest = std::max(largest, number);
  }
  return folder / (prefix + std::to_string(largest + 1) + path.extension().string());
}

}  // namespace detail

}  // namespace zqf::Logging
