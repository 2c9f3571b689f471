#include <zqf/debug/ZqPrecondition.h>

#include <zqf/log/ZqLog.h>

#include <cstdio>
#include <exception>

void ZqPreconditionFailed(const char* operation, const char* file, const char* condition) {
  // The log may not reach a console; the program is about to end, so say it on stderr too.
  std::fprintf(stderr, "%s (%s): precondition failed: %s\n", operation, file, condition);
  std::fflush(stderr);
  ZqPrintError("%s (%s): precondition failed: %s", operation, file, condition);
  std::terminate();
}
