#pragma once

// Vector kernels over caller-owned floats tell the thread sanitizer what they read and write
// once per call, as whole ranges, instead of once per vector load or store: a kernel marked
// ZQ_KERNEL_RANGES_CHECKED is not instrumented and calls ZqKernelReads / ZqKernelWrites for
// every range it touches, so a race on those bytes is still reported. Outside a thread
// sanitizer build the mark is empty and the calls do nothing.

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define ZQ_KERNEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_KERNEL_TSAN 1
#endif
#endif

#if defined(ZQ_KERNEL_TSAN)
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#define ZQ_KERNEL_RANGES_CHECKED __attribute__((no_sanitize("thread")))
inline void ZqKernelReads(const void* data, std::size_t bytes) {
  if (bytes > 0) __tsan_read_range(const_cast<void*>(data), bytes);
}
inline void ZqKernelWrites(void* data, std::size_t bytes) {
  if (bytes > 0) __tsan_write_range(data, bytes);
}
#else
#define ZQ_KERNEL_RANGES_CHECKED
inline void ZqKernelReads(const void*, std::size_t) {}
inline void ZqKernelWrites(void*, std::size_t) {}
#endif
