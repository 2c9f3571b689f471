/*
 * Turns a product's configuration into processing settings, an event database and a metrics log,
 * then answers requests for events, errors, commands and diagnostics. Most of that work is
 * forwarded to helper objects built in the constructor, which share the database and the metrics
 * log by reference. Setup has to come first, since it fills the parameters and opens the stores.
 * The engine calls MainModuleBaseInit after its modules have loaded, and the jobs that need a
 * scheduler or an open log start there.
 */
#include <core/engine/ProductMainModule.h>

#include "core/engine/DiagnosticsArchive.h"
#include "core/engine/EventDatabase.h"
#include "core/engine/ProductMetricsLog.h"
#include "core/engine/SystemEventJournal.h"

#include <core/engine/ConnectedSourcesReport.h>
#include <core/engine/ZqEngine.h>
#include <core/settings/ProcessingSettings.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/task/ScheduledTaskRunner.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqBuildInfo.h>

#include <array>
#include <stdexcept>

namespace {

// Indexed by productId, so the order is part of the meaning: id 0 gives "PV" and id 6 gives
// "MOSS".
constexpr std::array<const char*, 7> kProductCodes = {"PV", "HN", "MAST", "TK", "NX", "TIDE", "MOSS"};
constexpr const char* kHandleCommandSignature =
    "virtual ZqKeyValueList ProductMainModule::HandleCommand(const std::string &, const ZqKeyValueList &)";
// The product whose users keep custom beamforming configurations.
constexpr uint32_t kCustomConfigurationsProductId = 3;

}  // namespace

// The journal and the archive take references to the database and the metrics log. Members are
// initialized in declaration order, so those two must stay declared ahead of the objects that use
// them.
ProductMainModule::ProductMainModule()
    : mEventDatabase(std::make_unique<EventDatabase>(*this)),
      mJournal(std::make_unique<SystemEventJournal>(*mEventDatabase, *this, SystemErrorAddedSignal,
                                                    SystemErrorClearedSignal)),
      mMetricsLog(std::make_unique<ProductMetricsLog>()),
      mDiagnosticsArchive(std::make_unique<DiagnosticsArchive>(*mEventDatabase, *mMetricsLog)) {}

// Defined here because the helpers' full types, which unique_ptr needs to delete them, are
// included in this file.
ProductMainModule::~ProductMainModule() = default;

std::list<std::string> ProductMainModule::GetModuleRoles() { return {kRoleId}; }

std::vector<std::string> ProductMainModule::ListValidRecordingExtensions() const {
  return {"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"};
}

// The configuration may be null: the engine passes null when it sets up its default main module.
// An empty product name throws before the processing settings are replaced or a store is opened.
void ProductMainModule::Setup(ProductConfiguration* configuration) {
  mProductConfiguration = configuration;
  SetConfigParameters(mConfigParameters);
  if (mConfigParameters.productName.empty()) {
    throw std::runtime_error(
        "ProductMainModule::Setup() Error, product name not set by in ProductMainModule::SetConfigParameters method");
  }
  ProcessingSettings processing;
  processing.blockSize33075 = mConfigParameters.blockSize33075;
  processing.blockSize44100 = mConfigParameters.blockSize44100;
  processing.blockSize48000 = mConfigParameters.blockSize48000;
  processing.defaultEqualizerPreset = mConfigParameters.defaultEqualizerPreset;
  processing.customBeamformingConfigurations = mConfigParameters.productId == kCustomConfigurationsProductId;
  processing.productVersion = GetProductVersion().ToString(ZqVersion::Full);
  // An unknown product id leaves the engine's version alone as the product's text.
  processing.productText = mConfigParameters.productId < kProductCodes.size()
                               ? GetProductIdString() + "-" + processing.productVersion
                               : processing.productVersion;
  processing.sourceIdentifierInFileNames = mConfigParameters.uniqueIdInFileNames;
  // On a second Setup the old scope must end before the new one begins. Assigning alone would
  // construct the new object first and run the old one's destructor after it.
  mProcessingSettings.reset();
  mProcessingSettings = std::make_unique<ScopedProcessingSettings>(std::move(processing));
  if (mConfigParameters.useEventDatabase) {
    mEventDatabase->Open(false);
  }
  mMetricsLog->Open();
}

// Runs after the OnModulesLoaded calls, so a scheduler module can be found by its role by now.
void ProductMainModule::MainModuleBaseInit(ZqEngine& engine) {
  mEngine = &engine;
  const CpuFeatures features = GetCpuFeatures();
  const std::array<std::pair<bool, const char*>, 5> named = {{{features.sse42, "SSE4.2"},
                                                              {features.avx, "AVX"},
                                                              {features.avx2, "AVX2"},
                                                              {features.fma3, "FMA3"},
                                                              {features.neon, "NEON"}}};
  std::string supported;
  for (const auto& [present, name] : named) {
    if (present) {
      // The separator goes in front of each name but the first: SSE4.2 and AVX alone give "SSE4.2,
      // AVX". With no extension present the text stays empty.
      supported += (supported.empty() ? "" : ", ") + std::string(name);
    }
  }
  ZqPrintMessage("SIMD extensions: %s", supported.c_str());
  // No logger means there are no stored events to clean up, so a missing scheduler is worth a
  // warning only when the database is open.
  if (GetDatabaseLogger()) {
    if (ScheduledTaskRunner* scheduler = FindRole<ScheduledTaskRunner>(engine)) {
      mEventDatabase->ScheduleCleanup(*scheduler);
    } else {
      ZqPrintWarning("The task scheduler is not loaded: old system events are not removed");
    }
  }
  mMetricsLog->StartHostJobs();
}

// Hands the shutdown to a pool thread and returns without waiting for it. The task holds copies of
// both functions instead of this, because the module may be gone before done runs. Either function
// may be empty.
void ProductMainModule::Terminate(std::function<void()> done) {
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [terminate = mTerminate, done = std::move(done)] {
            if (terminate) {
              // Destroys this module too: nothing of it is touched from here on.
              terminate();
            }
            if (done) {
              done();
            }
          },
          "");
}

void ProductMainModule::SetTerminateFunction(std::function<void()> terminate) { mTerminate = std::move(terminate); }

std::string ProductMainModule::GetProductIdString() const {
  // Ids start at 0, so the table's size, 7, is the first one refused.
  if (mConfigParameters.productId >= kProductCodes.size()) {
    throw std::runtime_error("Unknown product ID");
  }
  return kProductCodes[mConfigParameters.productId];
}

ZqVersion ProductMainModule::GetProductVersion() const { return zqf::GetVersion(); }

// The id is looked up first, so an unknown product throws before either attribute is added.
void ProductMainModule::AddRecordingAttributes(ZqKeyValueList& attributes) const {
  attributes.Add({"ProductID", GetProductIdString()});
  attributes.Add({"ProductVersion", GetProductVersion().ToString(ZqVersion::Full)});
}

// The slot captures this, so it must not fire after the module is destroyed; the caller has to let
// go of the returned connection before then.
ZqScopedConnection ProductMainModule::ConnectToRecordingAttributes(ZqSignal<void(ZqKeyValueList&)>& signal) const {
  return ZqScopedConnection::Create(signal.connect([this](ZqKeyValueList& attributes) {
    // A recording of a recording names the product that made it, not the earlier one.
    for (const char* key : {"ProductID", "ProductVersion"}) {
      if (attributes.HasKey(key)) attributes.Remove(key);
    }
    // An exception must not reach the code that fires the signal. With an unknown product id the
    // recording goes on, carrying neither attribute, since earlier values were removed above.
    try {
      AddRecordingAttributes(attributes);
    } catch (const std::exception& error) {
      ZqPrintError("Recording without the product's attributes: %s", error.what());
    }
  }));
}

// The comparison is exact and the listed endings carry no leading dot, so the ending has to come
// back in that same form.
bool ProductMainModule::HasValidRecordingExtension(const std::string& path) const {
  const std::string ending = ZqFileSystemUtils::GetEndingForString(path, false);
  for (const std::string& valid : ListValidRecordingExtensions()) {
    if (ending == valid) {
      return true;
    }
  }
  return false;
}

void ProductMainModule::LogSystemEvent(const std::string& type, const std::string& subtype,
                                       SystemEventSeverity severity, const std::string& message,
                                       const ZqKeyValueList& listable) {
  mJournal->LogSystemEvent(type, subtype, severity, message, listable);
}

void ProductMainModule::AddSystemError(const SystemEventHandler::SystemError& error) {
  mJournal->AddSystemError(error);
}

std::list<SystemEventHandler::SystemError> ProductMainModule::GetSystemErrors() { return mJournal->GetSystemErrors(); }

void ProductMainModule::ClearSystemError(const std::string& key) { mJournal->ClearSystemError(key); }

// Knows one command, "ClearSystemEvents", and throws for anything else. The database is checked
// before the arguments, so without one the caller gets Unavailable even if the timestamp is
// missing too.
ZqKeyValueList ProductMainModule::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "ClearSystemEvents") {
    // The local shared_ptr keeps the logger alive through both calls below.
    const std::shared_ptr<ZqEventLogger> database = mEventDatabase->Get();
    if (!database) {
      throw ZqException(ZqErrorKind::Unavailable, "No event logger database");
    }
    if (!arguments.HasKey("clearingTimestamp")) {
      throw ZqException(ZqErrorKind::InvalidInput, std::string(kHandleCommandSignature) +
                                                       " Missing parameter 'clearingTimestamp' to command " + command);
    }
    database->ClearEventsUptoTime(arguments.Get("clearingTimestamp").GetTimeStamp());
    // Read back from the database after clearing, not copied from the argument.
    return ZqKeyValueList{{"timestampOfLastClearEvent", database->GetEventClearedTime()}};
  }
  throw ZqException(ZqErrorKind::Unsupported, std::string(kHandleCommandSignature) + " Unknown command " + command);
}

std::shared_ptr<ZqEventLogger> ProductMainModule::GetDatabaseLogger() { return mEventDatabase->Get(); }

std::shared_ptr<LmdbMetricsLogger> ProductMainModule::GetMetricsLogger() { return mMetricsLog->GetLogger(); }

std::shared_ptr<ZqDataBlock> ProductMainModule::GetDiagnosticsArchive() {
  // Until MainModuleBaseInit has set the engine there is nowhere to look for the report module,
  // and the archive is created with a null source report.
  ConnectedSourcesReport* sources = mEngine != nullptr ? FindModule<ConnectedSourcesReport>(*mEngine) : nullptr;
  return mDiagnosticsArchive->Create(GetProductName(), sources);
}
