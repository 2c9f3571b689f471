/*
 * Reports which instruction set extensions the processor offers, read with CPUID on x86 and fixed
 * on 64-bit ARM. GetCpuFeatures runs the detection once, on the first call that finds no override,
 * and keeps the result for the life of the process. A ZqScopedCpuFeaturesOverride replaces that
 * answer while it lives and then puts back what was set before it, so nested overrides have to end
 * in reverse order of creation.
 */
#include <zqf/numeric/ZqCpuFeatures.h>

#include <atomic>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::mutex gOverrideMutex;
std::optional<CpuFeatures> gOverride;
// Lets GetCpuFeatures skip the mutex while no override is set; written under gOverrideMutex
// together with gOverride.
std::atomic<bool> gHasOverride{false};

}  // namespace

CpuFeatures DetectCpuFeatures() {
  CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned int highestLeaf = __get_cpuid_max(0, nullptr);
  if (highestLeaf == 0) {
    return features;
  }
  __cpuid(1, eax, ebx, ecx, edx);
  features.sse42 = (ecx >> 20) & 1u;
  features.avx = (ecx >> 28) & 1u;
  features.fma3 = (ecx >> 12) & 1u;
  features.aes = (ecx >> 25) & 1u;
  // XGETBV raises an invalid opcode fault unless this bit is set, so it has to be tested before
  // the instruction runs.
  const bool osSavesRegisters = (ecx >> 27) & 1u;
  if (highestLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx >> 5) & 1u;
    features.sha = (ebx >> 29) & 1u;
    // The 512-bit registers are usable only where the system saves the opmask and ZMM state
    // (XCR0 bits 1, 2 and 5 to 7).
    if (((ebx >> 16) & 1u) && osSavesRegisters) {
      unsigned int low = 0, high = 0;
      __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      features.avx512f = (low & 0xE6u) == 0xE6u;
      features.avx512vl = features.avx512f && ((ebx >> 31) & 1u);
      features.avx512bw = features.avx512f && ((ebx >> 30) & 1u);
    }
  }
#elif defined(__aarch64__)
  features.neon = true;
#endif
  return features;
}

CpuFeatures GetCpuFeatures() {
  if (gHasOverride.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    // The override may have ended between the flag check and the lock, hence the second test.
    if (gOverride) {
      return *gOverride;
    }
  }
  static const CpuFeatures detected = DetectCpuFeatures();
  return detected;
}

bool HasCpuFeaturesOverride() { return gHasOverride.load(std::memory_order_acquire); }

ZqScopedCpuFeaturesOverride::ZqScopedCpuFeaturesOverride(CpuFeatures features) {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  previous_ = gOverride;
  gOverride = features;
  gHasOverride.store(true, std::memory_order_release);
}

ZqScopedCpuFeaturesOverride::~ZqScopedCpuFeaturesOverride() {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  gOverride = previous_;
  gHasOverride.store(gOverride.has_value(), std::memory_order_release);
}
