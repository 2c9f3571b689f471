#include <zqf/api/maintenance/ProfilerApi.h>

#include <zqf/api/framework/AccessLevel.h>
#include <zqf/api/framework/CommandDocumentation.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamSubscription.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/numeric/ZqProfiler.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqTimer.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Api {

namespace {

using ObjectSchema = Json::Schema::Schema<Json::Schema::Object>;

const std::string kHeapBaseName = "heap";
const std::string kCpuBaseName = "cpu";

constexpr std::pair<const char*, ProfilerAnalysis::GraphOptions> kGraphOptions[] = {
    {"heap_inuse_memory", ProfilerAnalysis::HeapInUseMemory},
    {"heap_inuse_count", ProfilerAnalysis::HeapInUseCount},
    {"heap_allocated_memory", ProfilerAnalysis::HeapAllocatedMemory},
    {"heap_allocated_count", ProfilerAnalysis::HeapAllocatedCount},
    {"cpu_total_delay", ProfilerAnalysis::CpuTotalDelay},
    {"cpu_delay_count", ProfilerAnalysis::CpuDelayCount},
    {"cpu_mean_delay", ProfilerAnalysis::CpuMeanDelay},
};

std::filesystem::path ProfilePath(const std::filesystem::path& folder, const std::string& baseName) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return folder / (baseName + "-" + std::to_string(seconds));
}

// Every file of the profile's folder whose name begins with the profile's file name.
ZqKeyValueList HeapReports(const std::filesystem::path& profile) {
  const std::string prefix = profile.filename().string();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(profile.parent_path())) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ZqValueList reports;
  for (const std::string& path : paths) reports.Add(path);
  return ZqKeyValueList({{"reports", reports}});
}

// Sends the heap reports every 2 seconds while it lives; its end stops the heap profiler.
class ExternalApiHeapProfilerSubscription final : public ExternalApiStreamSubscription {
 public:
  ExternalApiHeapProfilerSubscription(std::filesystem::path profile,
                                      const std::shared_ptr<ExternalApiStreamWriterInstance>& writer)
      : mProfile(std::move(profile)),
        mTimer(std::make_unique<ZqTimer>(
            ZqTimeInterval::Seconds(2), [profile = mProfile, writer] { writer->SendStream(HeapReports(profile)); },
            true)) {}
  ~ExternalApiHeapProfilerSubscription() override {
    mTimer.reset();
    HeapProfiler::Stop();
  }
  bool IsActive() const override { return mTimer && mTimer->IsRunning(); }

 private:
  const std::filesystem::path mProfile;
  std::unique_ptr<ZqTimer> mTimer;
};

// Records the CPU profile while it lives; its end stops the profiler, which completes the file.
class ExternalApiCPUProfilerSubscription final : public ExternalApiStreamSubscription {
 public:
  explicit ExternalApiCPUProfilerSubscription(std::filesystem::path profile) : mProfile(std::move(profile)) {}
  ~ExternalApiCPUProfilerSubscription() override { CPUProfiler::Stop(); }
  bool IsActive() const override { return true; }

 private:
  const std::filesystem::path mProfile;
};

ZqKeyValueList ReportsSchema() {
  ObjectSchema schema("");
  schema.AddArrayProperty("reports", true);
  return schema.ToKeyValueList();
}

}  // namespace

namespace ProfilerApi {

void RegisterCommands(CommandCategory category, ExternalApi& api) {
  if (!HeapProfiler::IsSupported() || !CPUProfiler::IsSupported()) return;
  const std::filesystem::path folder = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Temporary);

  api.RegisterStream(
      "ProfileHeap",
      [folder](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer)
          -> std::shared_ptr<ExternalApiStreamSubscription> {
        const std::filesystem::path profile = ProfilePath(folder, kHeapBaseName);
        HeapProfiler::Start(profile);
        return std::make_shared<ExternalApiHeapProfilerSubscription>(profile, writer);
      },
      StreamDocumentation{"Profile heap usage", category, ZqKeyValueList(), ReportsSchema()}, AccessLevel::Extended);

  api.RegisterStream(
      "ProfileCPU",
      [folder](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer)
          -> std::shared_ptr<ExternalApiStreamSubscription> {
        const std::filesystem::path profile = ProfilePath(folder, kCpuBaseName);
        CPUProfiler::Start(profile);
        ZqValueList reports;
        reports.Add(profile.string());
        writer->SendStream(ZqKeyValueList({{"reports", reports}}));
        return std::make_shared<ExternalApiCPUProfilerSubscription>(profile);
      },
      StreamDocumentation{"Profile cpu usage", category, ZqKeyValueList(), ReportsSchema()}, AccessLevel::Extended);

  ObjectSchema request("");
  request.AddStringProperty("report", true);
  ZqValueList options;
  for (const auto& [name, value] : kGraphOptions) options.Add(std::string(name));
  request.AddStringProperty("option", true).SetEnum(options);
  ObjectSchema reply("");
  reply.AddStringProperty("graph", true);
  api.RegisterCommand("GetProfilerGraph", ExternalApi::SyncHandler([folder](ZqKeyValueList parameters) {
                        // Reports are named by their file name: only the profile folder is ever read.
                        const std::filesystem::path name =
                            std::filesystem::path(parameters.Get("report").GetString()).filename();
                        if (name.empty() || name == "." || name == "..")
                          throw std::runtime_error("Invalid report name");
                        const std::string text = parameters.Get("option").GetString();
                        ProfilerAnalysis::GraphOptions option = ProfilerAnalysis::None;
                        for (const auto& [optionName, value] : kGraphOptions) {
                          if (text == optionName) option = value;
                        }
                        return ZqKeyValueList({{"graph", ProfilerAnalysis::MakeDotGraph(folder / name, option)}});
                      }),
                      CommandDocumentation{"Generate a dot graph from a profiler report", category,
                                           request.ToKeyValueList(), reply.ToKeyValueList()},
                      AccessLevel::Extended, CommandOptions());
}

}  // namespace ProfilerApi
}  // namespace Api
