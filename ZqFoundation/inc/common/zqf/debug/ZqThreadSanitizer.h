#pragma once

// Hot vector kernels under the thread sanitizer. The sanitizer checks every vector load and
// store of an instrumented loop as a range of its own, which makes a kernel that reads the same
// buffer many times (one delay-and-sum per grid point, one pass per filter tap) tens of times
// slower than the rest of the program, and the live graph then falls behind real time. Such a
// kernel is marked ZQ_NO_THREAD_SANITIZE, and its caller reports the buffers it touches once per
// call with ZqThreadSanitizer::Read and Write, so a race on them is still found. Both do nothing
// in a build without the sanitizer.

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define ZQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_THREAD_SANITIZER 1
#endif
#endif

#if defined(ZQ_THREAD_SANITIZER)
extern "C" void __tsan_read_range(void* address, unsigned long size);
extern "C" void __tsan_write_range(void* address, unsigned long size);
#define ZQ_NO_THREAD_SANITIZE __attribute__((no_sanitize("thread")))
#else
#define ZQ_NO_THREAD_SANITIZE
#endif

namespace ZqThreadSanitizer {

// A read of `bytes` bytes from `address`, as an instrumented loop would report it.
ZQ_NO_THREAD_SANITIZE inline void Read(const void* address, std::size_t bytes) {
#if defined(ZQ_THREAD_SANITIZER)
  if (bytes > 0) __tsan_read_range(const_cast<void*>(address), bytes);
#else
  static_cast<void>(address);
  static_cast<void>(bytes);
#endif
}

// A write of `bytes` bytes at `address` (a read-and-write is reported as a write).
ZQ_NO_THREAD_SANITIZE inline void Write(void* address, std::size_t bytes) {
#if defined(ZQ_THREAD_SANITIZER)
  if (bytes > 0) __tsan_write_range(address, bytes);
#else
  static_cast<void>(address);
  static_cast<void>(bytes);
#endif
}

// A read of `bytes` bytes from `address` reported as its first and last 8 bytes: for a row of a
// large buffer that many kernels read after one thread has made it, where even a sampled range
// costs more than the kernel itself. A write by another thread that is not ordered before the
// read is still found when it covers either end, as a write of a whole row or block does, and
// so is a read after the buffer was freed.
ZQ_NO_THREAD_SANITIZE inline void ReadEnds(const void* address, std::size_t bytes) {
#if defined(ZQ_THREAD_SANITIZER)
  constexpr std::size_t kWord = 8;
  if (bytes <= 2 * kWord) {
    Read(address, bytes);
    return;
  }
  char* bytesAt = static_cast<char*>(const_cast<void*>(address));
  __tsan_read_range(bytesAt, kWord);
  __tsan_read_range(bytesAt + bytes - kWord, kWord);
#else
  static_cast<void>(address);
  static_cast<void>(bytes);
#endif
}

}  // namespace ZqThreadSanitizer
