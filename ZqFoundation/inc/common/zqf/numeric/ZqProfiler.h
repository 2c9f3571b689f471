#pragma once

#include <string>

// Entry points of heap and processor profiling, called by the external API. This system has
// no profiler: starting does nothing and nothing is ever active.
class HeapProfiler {
 public:
  static void Start(const std::string& path);
  static void Dump(const std::string& reason);
  static void Stop();
  static bool IsActive();     // false
  static bool IsSupported();  // false
};

class CPUProfiler {
 public:
  static void Start(const std::string& path);
  static void Stop();
  static void Flush();
  static bool IsActive();     // false
  static bool IsSupported();  // false
};

class ProfilerAnalysis {
 public:
  // Options of MakeDotGraph (none is read).
  struct GraphOptions {};

  // The call graph of a profile in dot form: always empty here.
  static std::string MakeDotGraph(const std::string& path, const GraphOptions& options);
};
