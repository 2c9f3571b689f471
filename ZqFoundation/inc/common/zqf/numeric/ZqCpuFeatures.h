#pragma once

#include <optional>

// The vector extensions of the running processor, as the vector kernels see them.
struct CpuFeatures {
  bool sse42 = false;
  bool avx = false;
  bool avx2 = false;
  bool fma3 = false;
  bool neon = false;
  // AVX-512 Foundation, with the operating system saving the 512-bit registers.
  bool avx512f = false;
  // AVX-512 Vector Length extensions (the 32 vector registers for 128- and 256-bit vectors),
  // under the same condition.
  bool avx512vl = false;
  // AVX-512 Byte and Word instructions (8- and 16-bit lanes), under the same condition.
  bool avx512bw = false;
  // The AES round instructions and the SHA-1/SHA-256 instructions.
  bool aes = false;
  bool sha = false;

  bool operator==(const CpuFeatures&) const = default;
};

// The features of the running processor, determined once per process (thread-safe),
// unless an override is in place (see ZqScopedCpuFeaturesOverride).
CpuFeatures GetCpuFeatures();

// The features as CPUID reports them, ignoring any override.
CpuFeatures DetectCpuFeatures();

// Whether a ZqScopedCpuFeaturesOverride is in place.
bool HasCpuFeaturesOverride();

// Replaces the answer of GetCpuFeatures while it lives, so that code which dispatches on
// processor features can be driven down every branch on any machine. Not for concurrent use
// with other overrides; meant for tests and benchmarks.
class ZqScopedCpuFeaturesOverride {
 public:
  explicit ZqScopedCpuFeaturesOverride(CpuFeatures features);
  ~ZqScopedCpuFeaturesOverride();
  ZqScopedCpuFeaturesOverride(const ZqScopedCpuFeaturesOverride&) = delete;
  ZqScopedCpuFeaturesOverride& operator=(const ZqScopedCpuFeaturesOverride&) = delete;

 private:
  std::optional<CpuFeatures> previous_;
};
