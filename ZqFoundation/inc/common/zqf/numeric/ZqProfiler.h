#pragma once

#include <filesystem>
#include <string>

class ZqProfilerBackend;

// Entry points of heap and processor profiling, called by the external API. This system brings
// no profiler: unless a backend is installed (ZqScopedProfilerBackend), starting does nothing,
// nothing is ever active and no profiler is supported.
class HeapProfiler {
 public:
  // Dumps go to files whose names begin with the prefix's file name, in the prefix's folder.
  static void Start(const std::filesystem::path& prefix);
  static void Dump(const std::string& reason);
  static void Stop();
  static bool IsActive();
  static bool IsSupported();
};

class CPUProfiler {
 public:
  // Samples into the file; it is complete once Stop has returned.
  static void Start(const std::filesystem::path& file);
  static void Stop();
  static void Flush();
  static bool IsActive();
  static bool IsSupported();
};

class ProfilerAnalysis {
 public:
  // What a dot graph shows; None selects nothing.
  enum GraphOptions : int {
    None = 0,
    HeapInUseMemory = 1,
    HeapInUseCount = 2,
    HeapAllocatedMemory = 3,
    HeapAllocatedCount = 4,
    CpuTotalDelay = 5,
    CpuDelayCount = 6,
    CpuMeanDelay = 7,
  };

  // The graph of a heap or processor profile in the dot language; empty without a backend.
  static std::string MakeDotGraph(const std::filesystem::path& report, GraphOptions option);
};

// A profiler implementation behind the entry points above.
class ZqProfilerBackend {
 public:
  virtual ~ZqProfilerBackend() = default;
  virtual bool HeapSupported() const = 0;
  virtual void StartHeap(const std::filesystem::path& prefix) = 0;
  virtual void DumpHeap(const std::string& reason) = 0;
  virtual void StopHeap() = 0;
  virtual bool HeapActive() const = 0;
  virtual bool CpuSupported() const = 0;
  virtual void StartCpu(const std::filesystem::path& file) = 0;
  virtual void StopCpu() = 0;
  virtual void FlushCpu() = 0;
  virtual bool CpuActive() const = 0;
  virtual std::string MakeDotGraph(const std::filesystem::path& report, ProfilerAnalysis::GraphOptions option) = 0;
};

// Puts a backend behind the entry points while it lives (tests, hosts that bring a profiler).
// One at a time; the backend must outlive it.
class ZqScopedProfilerBackend {
 public:
  explicit ZqScopedProfilerBackend(ZqProfilerBackend& backend);
  ~ZqScopedProfilerBackend();
  ZqScopedProfilerBackend(const ZqScopedProfilerBackend&) = delete;
  ZqScopedProfilerBackend& operator=(const ZqScopedProfilerBackend&) = delete;
};
