#include <modules/diagnostics/WduDiagnosticsApi.h>

#include <modules/diagnostics/WduDiagnosticsController.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>
#include <zqf/platform/TrunnelFactorySetup.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Api {
namespace WduDiagnosticsApi {
namespace {

using Writer = std::shared_ptr<ExternalApiStreamWriterInstance>;
using Controller = std::shared_ptr<WduDiagnosticsController>;

constexpr double kNanosecondsPerMinute = 60e9;

// A count of nanoseconds that a clock value can hold; the run sets the unit's clock with it.
long long ClockNanoseconds(double value, double nanosecondsPerUnit, const char* key) {
  const double nanoseconds = value * nanosecondsPerUnit;
  // 2^63 itself is out of range; every double below it converts.
  if (!std::isfinite(nanoseconds) || std::fabs(nanoseconds) >= 9223372036854775808.0) {
    throw std::runtime_error(std::string("timeSync.") + key + " is not a finite time within the clock's range");
  }
  return static_cast<long long>(nanoseconds);
}

WduDiagnosticsController::QATestOptions OptionsFromRequest(const ZqKeyValueList& request) {
  const ZqKeyValueList& timeSync = request.Get("timeSync").GetKeyValueList();
  WduDiagnosticsController::QATestOptions options;
  ZqTimeInterval adjustment;
  adjustment.SetNanoSeconds(
      ClockNanoseconds(timeSync.Get("adjustmentInSeconds").GetDouble(), 1e9, "adjustmentInSeconds"));
  options.timeSyncAdjustment = adjustment;
  ZqTimeInterval offset;
  offset.SetNanoSeconds(ClockNanoseconds(timeSync.Get("timezoneOffsetInMinutes").GetDouble(), kNanosecondsPerMinute,
                                         "timezoneOffsetInMinutes"));
  options.timezoneOffset = offset;
  if (request.HasKey("deviceProperties")) options.deviceProperties = request.Get("deviceProperties").GetKeyValueList();
  return options;
}

ZqKeyValueList StatusMessage(const RunningDiagnosticTaskInfo& info) {
  return ZqKeyValueList{
      {"phases", ZqValue(ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector(info.phases))},
      {"name", info.name},
      {"description", info.description}};
}

std::shared_ptr<ExternalApiStreamSubscription> StatusStream(const Controller& controller, const Writer& writer) {
  const std::weak_ptr<ExternalApiStreamWriterInstance> weak = writer;
  ZqSlot<void(RunningDiagnosticTaskInfo)> slot([weak](const RunningDiagnosticTaskInfo& info) {
    if (const Writer current = weak.lock()) current->SendStream(StatusMessage(info));
  });
  slot.track_foreign(weak);
  return std::make_shared<ExternalApiStreamSubscriptionWrapper>(
      ZqScopedConnection(controller->OnDiagnosticsUpdated(slot)));
}

}  // namespace

void RegisterCommands(CommandCategory category, ExternalApi& api, ZqDiagnosticsModule* module,
                      NodeConfigurationModule* node, std::shared_ptr<RecordingManagerInterface> recordings,
                      bool allowFactoryWrite) {
  if (module == nullptr) return;
  const Controller controller = module->GetWduDiagnosticsController();
  if (!controller) return;
  const AccessLevel level = AccessLevel::Extended;
  const auto command = [&](const char* name, const char* description, ZqKeyValueList request, ZqKeyValueList reply,
                           ExternalApi::SyncHandler handler) {
    api.RegisterCommand(name, std::move(handler),
                        CommandDocumentation{description, category, std::move(request), std::move(reply)}, level,
                        CommandOptions{});
  };

  try {
    const std::shared_ptr<TrunnelFactorySetup> setup = ZqPlatform::GetInstance()->GetFactorySetup();
    if (allowFactoryWrite) {
      command("TrunnelWriteFactory", "Write factory settings to the device", setup->GetSettingsSchema(), {},
              [controller, setup](ZqKeyValueList request) {
                controller->RunFactorySetup(*setup, request);
                return ZqKeyValueList();
              });
    }
    command("TrunnelVerifyFactory",
            "Verify if the input factory settings match the settings currently on the device, ignoring expected "
            "value parsing differences",
            setup->GetSettingsSchema(), {}, [setup](ZqKeyValueList request) {
              setup->VerifySettings(request);
              return ZqKeyValueList();
            });
    command("TrunnelReadFactory", "Read factory settings from the device", {}, setup->GetSettingsSchema(),
            [setup](ZqKeyValueList) { return setup->ReadSettings(); });
  } catch (const std::runtime_error&) {
    // No factory setup on this platform: its commands are left out.
  }

  if (controller->HasQATests(node)) {
    command("StartQATests", "Perform WDU QA tests", {}, {}, [controller, node, recordings](ZqKeyValueList request) {
      const WduDiagnosticsController::QATestOptions options = OptionsFromRequest(request);
      controller->StartQATests(node, recordings, options);
      return ZqKeyValueList();
    });
  }
  command("CleanupQATests", "Cleanup QA tests", {}, {}, [controller, node](ZqKeyValueList) {
    controller->CleanupQATests(node);
    return ZqKeyValueList();
  });
  api.RegisterStream(
      "WduDiagnosticsStatus",
      [controller](ZqKeyValueList, const Writer& writer) { return StatusStream(controller, writer); },
      StreamDocumentation{"Subscribe to running tests", category, {}, {}}, level);
}

}  // namespace WduDiagnosticsApi
}  // namespace Api
