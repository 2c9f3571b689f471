#include "core/engine/ProductMetricsLog.h"

#include <core/engine/HostMetrics.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/metrics/LmdbMetricsLog.h>
#include <core/store/metrics/LmdbMetricsLogger.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqChildProcessCheck.h>
#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace {

// An environment of the folder that another process has open.
std::optional<std::filesystem::path> EnvironmentOpenElsewhere(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (Lmdb::OpenInAnotherProcess(it->path())) return it->path();
  }
  return std::nullopt;
}

}  // namespace

ProductMetricsLog::ProductMetricsLog() = default;

ProductMetricsLog::~ProductMetricsLog() = default;

void ProductMetricsLog::Open() {
  ZqPlatform& platform = *ZqPlatform::GetInstance();
  // A second Setup (the engine's default main module gets one) keeps the open log: a logger
  // closed without producers deletes the environments it did not see registered.
  if (mLogger || !platform.GetCapabilitySupported(ZqPlatform::Capability::MetricsLog)) {
    return;
  }
  const auto folder = [&platform] {
    return platform.GetDirectory(ZqPlatform::SystemDirectory::Settings) / "MetricsLog";
  };
  try {
    // LMDB may end the process that reads a damaged page: the environments are read whole in a
    // child process first, and one that cannot be read is handled as one that cannot be opened.
    const std::filesystem::path checked = folder();
    if (const std::optional<std::string> damage =
            ZqChildProcessCheck::Run([&checked] { return LmdbMetricsLog::CheckReadable(checked); })) {
      throw std::runtime_error(*damage);
    }
    mLogger = std::make_shared<LmdbMetricsLogger>(folder());
    return;
  } catch (const std::exception& error) {
    // Another program that shares the folder keeps writing its environments: they stay.
    if (const std::optional<std::filesystem::path> open = EnvironmentOpenElsewhere(folder())) {
      ZqPrintError("Unable to open metrics logger (%s); running without it, since another process has %s open",
                   error.what(), open->c_str());
      return;
    }
    ZqPrintError("Unable to open metrics logger, removing it and clearing: %s", error.what());
  }
  try {
    ZqFileSystemUtils::DeleteFolderRecursivly(folder());
    mLogger = std::make_shared<LmdbMetricsLogger>(folder());
  } catch (const std::exception& error) {
    ZqPrintError("Unable to open metrics logger even after it was cleared, aborting: %s", error.what());
  }
}

std::shared_ptr<LmdbMetricsLogger> ProductMetricsLog::GetLogger() const { return mLogger; }

void ProductMetricsLog::StartHostJobs() {
  if (!mLogger) {
    return;
  }
  try {
    const HostMetrics host(*ZqPlatform::GetInstance());
    MetricsLoggerDatabase& database = mLogger->AddEnvironment(
        HostMetrics::kEnvironment, host.GetMetrics(), LmdbMetricsLog::EnvironmentOptions{5000, 0, true, 500, 1});
    for (HostMetrics::Job& job : host.CreateJobs()) {
      mJobs.push_back(mLogger->CreatePerodicLoggingConnection(database, job.interval, std::move(job.function)));
    }
  } catch (const std::exception& error) {
    ZqPrintError("Unable to setup metrics logging in ProductMainModule: %s", error.what());
  }
}
