/*
 * Forwards printf-style lines, level changes and a custom sink to the one BasicLogger instance.
 * The log folder and program name are kept here under their own mutex until ZqPrintSetLogLevel
 * copies them into a new file handler. ZqPrintSetLogFolder therefore has to come before a level
 * above 0 is set, or that call throws.
 */
#include <zqf/log/ZqLog.h>

#include <zqf/log/ZqBasicLogger.h>

#include <unistd.h>

#include <cstdarg>
#include <mutex>
#include <stdexcept>

using zqf::Logging::BasicLogger;

namespace {

// Where log files go, as told at start-up.
struct LogFolder {
  std::mutex mutex;
  std::string folder;
  std::string programName;
};

LogFolder& TheLogFolder() {
  static LogFolder* folder = new LogFolder;  // never destroyed: objects torn down at exit may log
  return *folder;
}

}  // namespace

void ZqPrintMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BasicLogger::GetInstance().Log(zqf::Logging::Message, format, args);
  va_end(args);
}

void ZqPrintWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BasicLogger::GetInstance().Log(zqf::Logging::Warning, format, args);
  va_end(args);
}

void ZqPrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BasicLogger::GetInstance().Log(zqf::Logging::Error, format, args);
  va_end(args);
}

void ZqPrintSetConsoleLevel(ZqPrintLevel level) { BasicLogger::GetInstance().SetConsoleLevel(level); }

ZqPrintLevel ZqPrintGetConsoleLevel() { return BasicLogger::GetInstance().GetConsoleLevel(); }

void ZqPrintSetLogLevel(ZqPrintLevel level) {
  if (level > 3) {
    throw std::invalid_argument("Invalid log level");
  }
  if (level <= 0) {
    BasicLogger::GetInstance().SetLogFileLevel(0, {}, {}, 0);
    return;
  }
  // Copied out so that this mutex is released before the logger takes its own.
  std::string folder;
  std::string programName;
  {
    LogFolder& told = TheLogFolder();
    std::lock_guard<std::mutex> lock(told.mutex);
    folder = told.folder;
    programName = told.programName;
  }
  if (folder.empty()) {
    throw std::logic_error("ZqPrintSetLogLevel() needs the log folder first (ZqPrintSetLogFolder)");
  }
  // No file is opened yet; the first line that passes the threshold does that.
  BasicLogger::GetInstance().SetLogFileLevel(level, folder, programName, static_cast<int>(::getpid()));
}

// Takes effect at the next ZqPrintSetLogLevel; a file handler already in place keeps the folder
// and name it was built with.
void ZqPrintSetLogFolder(const std::string& folder, const std::string& programName) {
  LogFolder& told = TheLogFolder();
  std::lock_guard<std::mutex> lock(told.mutex);
  told.folder = folder;
  told.programName = programName;
}

ZqPrintLevel ZqPrintGetLogLevel() { return BasicLogger::GetInstance().GetLogFileLevel(); }

void SetCustomLogger(std::function<void(ZqPrintLevel, const std::string&)> logger) {
  // The lambda below is callable even around an empty function, so the empty case has to be sorted
  // out here.
  if (!logger) {
    BasicLogger::GetInstance().SetCustomHandler(nullptr);
    return;
  }
  BasicLogger::GetInstance().SetCustomHandler(
      [logger = std::move(logger)](zqf::Logging::Level level, const std::string& text) {
        if (level > zqf::Logging::Error) {
          throw std::invalid_argument("Invalid log level");
        }
        // Severity and print level run in opposite directions: severity 2 arrives as print level
        // 1.
        logger(3 - level, text);
      });
}

void ZqPrintBytesAsHex(const char* title, const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  if (title != nullptr && title[0] != '\0') {
    text += title;
    text += '\n';
  }
  text += '\t';
  std::string column;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char byte = bytes[i];
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
    text += ' ';
    column += byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
    // Position within the row, 1 to 16: i = 3 gives 4 and a wider gap, i = 15 gives 16, which adds
    // the text column and starts a new row.
    const size_t inLine = i % 16 + 1;
    if (inLine == 4 || inLine == 8 || inLine == 12) {
      text += ' ';
    } else if (inLine == 16) {
      text += ' ';
      text += column;
      text += "\n\t";
      column.clear();
    }
  }
  // Passed as an argument, so a percent sign in the title or the bytes is not read as a
  // conversion.
  ZqPrintMessage("%s", text.c_str());
}
