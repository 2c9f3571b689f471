#pragma once

#include <zqf/api/framework/CommandCategory.h>

namespace Api {

class ExternalApi;

// The profiling streams "ProfileHeap" and "ProfileCPU" and the command "GetProfilerGraph"
// (Extended access), on the process-wide profilers (zqf/numeric/ZqProfiler.h). Registers
// nothing unless both profilers are supported, which they are not without a profiler backend.
// Profiles lie in the platform's temporary folder as "heap-<seconds>..." and "cpu-<seconds>".
namespace ProfilerApi {

void RegisterCommands(CommandCategory category, ExternalApi& api);

}  // namespace ProfilerApi
}  // namespace Api
