/*
 * Forwards heap profiling, CPU profiling and graph requests to the one backend held in gBackend.
 * Without a backend, commands do nothing, queries answer false and MakeDotGraph returns an empty
 * string.
 */
#include <zqf/numeric/ZqProfiler.h>

#include <atomic>

namespace {

std::atomic<ZqProfilerBackend*> gBackend{nullptr};

// Callers load the pointer once into a local, so that the null test and the call that follows see
// the same backend.
ZqProfilerBackend* Backend() { return gBackend.load(); }

}  // namespace

void HeapProfiler::Start(const std::filesystem::path& prefix) {
  if (auto* backend = Backend()) backend->StartHeap(prefix);
}
void HeapProfiler::Dump(const std::string& reason) {
  if (auto* backend = Backend()) backend->DumpHeap(reason);
}
void HeapProfiler::Stop() {
  if (auto* backend = Backend()) backend->StopHeap();
}
bool HeapProfiler::IsActive() {
  auto* backend = Backend();
  return backend != nullptr && backend->HeapActive();
}
bool HeapProfiler::IsSupported() {
  auto* backend = Backend();
  return backend != nullptr && backend->HeapSupported();
}

void CPUProfiler::Start(const std::filesystem::path& file) {
  if (auto* backend = Backend()) backend->StartCpu(file);
}
void CPUProfiler::Stop() {
  if (auto* backend = Backend()) backend->StopCpu();
}
void CPUProfiler::Flush() {
  if (auto* backend = Backend()) backend->FlushCpu();
}
bool CPUProfiler::IsActive() {
  auto* backend = Backend();
  return backend != nullptr && backend->CpuActive();
}
bool CPUProfiler::IsSupported() {
  auto* backend = Backend();
  return backend != nullptr && backend->CpuSupported();
}

std::string ProfilerAnalysis::MakeDotGraph(const std::filesystem::path& report, GraphOptions option) {
  auto* backend = Backend();
  return backend != nullptr ? backend->MakeDotGraph(report, option) : std::string();
}

// Only the address is kept, so the backend must outlive this object and the calls still running in
// it.
ZqScopedProfilerBackend::ZqScopedProfilerBackend(ZqProfilerBackend& backend) { gBackend.store(&backend); }

// Leaves no backend registered, even if there was one before this object was created.
ZqScopedProfilerBackend::~ZqScopedProfilerBackend() { gBackend.store(nullptr); }
