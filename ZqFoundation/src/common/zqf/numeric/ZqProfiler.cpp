#include <zqf/numeric/ZqProfiler.h>

void HeapProfiler::Start(const std::string&) {}
void HeapProfiler::Dump(const std::string&) {}
void HeapProfiler::Stop() {}
bool HeapProfiler::IsActive() { return false; }
bool HeapProfiler::IsSupported() { return false; }

void CPUProfiler::Start(const std::string&) {}
void CPUProfiler::Stop() {}
void CPUProfiler::Flush() {}
bool CPUProfiler::IsActive() { return false; }
bool CPUProfiler::IsSupported() { return false; }

std::string ProfilerAnalysis::MakeDotGraph(const std::string&, const GraphOptions&) { return {}; }
