#pragma once

// Checks of a caller's obligations (shapes, index bounds, sizes). A violated one is a
// programming error: it is reported as one error line naming the operation, the source
// file and the condition, then the program is stopped with std::terminate. The checks run
// in every build.

[[noreturn]] void ZqPreconditionFailed(const char* operation, const char* file, const char* condition);

#define ZQ_PRECONDITION(operation, file, condition)            \
  do {                                                         \
    if (!(condition)) [[unlikely]] {                           \
      ::ZqPreconditionFailed((operation), (file), #condition); \
    }                                                          \
  } while (false)
