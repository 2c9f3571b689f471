// Provisional console-only logger; the full logger replaces this file.
#include <zqf/log/ZqLog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace {
std::mutex gMutex;
int gConsoleLevel = 3;

void Print(int internalLevel, const char* prefix, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gConsoleLevel <= 0 || internalLevel < 3 - gConsoleLevel) {
    return;
  }
  std::fputs(prefix, stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}
}  // namespace

void ZqPrintMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(0, ": ", format, args);
  va_end(args);
}

void ZqPrintWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(1, "- WARNING: ", format, args);
  va_end(args);
}

void ZqPrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(2, "- ERROR: ", format, args);
  va_end(args);
}

void ZqPrintSetConsoleLevel(ZqPrintLevel level) {
  if (level > 3) throw std::invalid_argument("Invalid log level");
  std::lock_guard<std::mutex> lock(gMutex);
  gConsoleLevel = level < 0 ? 0 : level;
}

ZqPrintLevel ZqPrintGetConsoleLevel() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gConsoleLevel;
}

void ZqPrintSetLogLevel(ZqPrintLevel level) {
  if (level > 3) throw std::invalid_argument("Invalid log level");
}

ZqPrintLevel ZqPrintGetLogLevel() { return 0; }

void SetCustomLogger(std::function<void(ZqPrintLevel, const std::string&)>) {}

void ZqPrintBytesAsHex(const char*, const void*, size_t) {}
