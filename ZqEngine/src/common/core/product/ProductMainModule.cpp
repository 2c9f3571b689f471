#include <core/product/ProductMainModule.h>

#include <core/engine/ZqEngine.h>
#include <core/product/ProductConfiguration.h>
#include <core/storage/events/ZqEventLogger.h>
#include <core/storage/metrics/LmdbMetricsLogger.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/math/ZqCpuFeatures.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqBuildInfo.h>

#include <array>
#include <stdexcept>

namespace {

constexpr std::array<const char*, 7> kProductCodes = {"PV", "HN", "MAST", "TK", "NX", "TIDE", "MOSS"};

}  // namespace

ProductMainModule::ProductMainModule() = default;

ProductMainModule::~ProductMainModule() = default;

std::list<std::string> ProductMainModule::GetModuleRoles() { return {kRoleId}; }

std::vector<std::string> ProductMainModule::ListValidRecordingExtensions() const {
  return {"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"};
}

void ProductMainModule::Setup(ProductConfiguration* configuration) {
  mProductConfiguration = configuration;
  SetConfigParameters(mConfigParameters);
  if (mConfigParameters.productName.empty()) {
    throw std::runtime_error(
        "ProductMainModule::Setup() Error, product name not set by in ProductMainModule::SetConfigParameters method");
  }
  if (mConfigParameters.useEventDatabase) {
    CreateEventDatabase(false);
  }
  OpenMetricsLog();
}

void ProductMainModule::MainModuleBaseInit(ZqEngine& engine) {
  const CpuFeatures features = GetCpuFeatures();
  const std::array<std::pair<bool, const char*>, 5> named = {{{features.sse42, "SSE4.2"},
                                                              {features.avx, "AVX"},
                                                              {features.avx2, "AVX2"},
                                                              {features.fma3, "FMA3"},
                                                              {features.neon, "NEON"}}};
  std::string supported;
  for (const auto& [present, name] : named) {
    if (present) {
      supported += (supported.empty() ? "" : ", ") + std::string(name);
    }
  }
  ZqPrintMessage("SIMD extensions: %s", supported.c_str());
  if (GetDatabaseLogger()) {
    ScheduleEventDatabaseCleanup(engine);
  }
  if (mMetricsLogger) {
    StartMetricsJobs();
  }
  mEngine = &engine;
}

void ProductMainModule::Terminate(std::function<void()> done) {
  ProductConfiguration* configuration = mProductConfiguration;
  ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).RunFunction(
      [configuration, done = std::move(done)] {
        if (configuration != nullptr) {
          configuration->TerminateOnce();
          // Destroys this module too: nothing of it is touched from here on.
          configuration->ReleaseEngine();
        }
        if (done) {
          done();
        }
      },
      "");
}

std::string ProductMainModule::GetProductIdString() const {
  if (mConfigParameters.productId >= kProductCodes.size()) {
    throw std::runtime_error("Unknown product ID");
  }
  return kProductCodes[mConfigParameters.productId];
}

ZqVersion ProductMainModule::GetProductVersion() const { return zqf::GetVersion(); }

void ProductMainModule::AddRecordingAttributes(ZqKeyValueList& attributes) const {
  attributes.Add({"ProductID", GetProductIdString()});
  attributes.Add({"ProductVersion", GetProductVersion().ToString(ZqVersion::Full)});
}

bool ProductMainModule::HasValidRecordingExtension(const std::string& path) const {
  const std::string ending = ZqFileSystemUtils::GetEndingForString(path, false);
  for (const std::string& valid : ListValidRecordingExtensions()) {
    if (ending == valid) {
      return true;
    }
  }
  return false;
}
