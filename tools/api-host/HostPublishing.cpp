/*
 * Publishes the host's status on two API paths and, if asked, through an OPC UA server. The
 * constructor registers a servlet for each path, whose factory subscribes every new API object to
 * one shared signal; a periodic executor then fires that signal, which carries the status to all
 * subscribed objects, and updates the uptime variable. The state behind the signal is held by
 * shared pointer in the factories and in the executor's callback, so it lives as long as any of
 * them. The destructor stops the executor before it takes down what the callback uses.
 */
#include "HostPublishing.h"

#include <modules/api/ExternalApiAuthenticatedServlet.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/OPCUAServerController.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/api/frontends/CoTExternalApi.h>
#include <zqf/api/frontends/TcutExternalApi.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/PeriodicExecutor.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char* kCoTPath = "/cot";
constexpr const char* kTcutPath = "/tcut";
constexpr const char* kStatusStream = "HostSensorStatusMessage";
constexpr std::chrono::milliseconds kStatusPeriod{2000};
// Updates of one track pass at most once a second.
constexpr long long kTrackUpdateIntervalNs = 1'000'000'000LL;

// The host's status as a CoT sensor event: a ground sensor of unknown position.
ZqKeyValueList HostStatusEvent(const std::string& host, const std::string& product) {
  const ZqKeyValueList point{{"@lat", ZqValue("0.0")},
                             {"@lon", ZqValue("0.0")},
                             {"@hae", ZqValue("9999999.0")},
                             {"@ce", ZqValue("9999999.0")},
                             {"@le", ZqValue("9999999.0")}};
  const ZqKeyValueList status{{"@product", ZqValue(product)}, {"@state", ZqValue("running")}};
  // The uid is built from product and host, so it is the same in every event and receivers update
  // one item instead of adding new ones: product "Relay" on host "node1" gives "Relay.node1".
  return ZqKeyValueList("event",
                        ZqValue(ZqKeyValueList{{"@uid", ZqValue(product + "." + host)},
                                               {"@type", ZqValue("a-f-G-E-S")},
                                               {"@how", ZqValue("m-g")},
                                               {"point", ZqValue(point)},
                                               {"detail", ZqValue(ZqKeyValueList("status", ZqValue(status)))}}));
}

}  // namespace

// Kept apart from HostPublishing so that the lambdas can share it without pointing back to the
// object itself.
struct HostPublishing::State {
  std::string host;
  std::string product;
  ZqSignal<void(const ZqKeyValueList&)> status;
};

HostPublishing::HostPublishing(Api::ExternalApiModule& api,
                               std::shared_ptr<Api::ExternalApiAuthenticator> authenticator, bool opcua)
    : api_(api), state_(std::make_shared<State>()) {
  state_->host = ZqPlatform::GetInstance()->GetHostname();
  state_->product = ZqEngine::GetMainModule().GetProductName();
  const std::shared_ptr<Api::ExternalApiController> controller = api.GetExternalApiController();
  // The factory ignores the access level and the text it is given, so each caller it serves gets
  // the same stream. Both paths receive the same controller and authenticator.
  api.RegisterExternalApi(kCoTPath, std::make_unique<Api::ExternalApiAuthenticatedServlet>(
                                        [state = state_](Api::AccessLevel, const std::string&) {
                                          auto cot = std::make_unique<Api::CoTExternalApi>(
                                              ZqTimeInterval(kTrackUpdateIntervalNs), &Api::CoTExternalApi::GetTime);
                                          cot->RegisterSubscription(kStatusStream, state->status);
                                          return std::unique_ptr<Api::IExternalApi<ZqKeyValueList>>(std::move(cot));
                                        },
                                        controller, authenticator));
  api.RegisterExternalApi(
      kTcutPath,
      std::make_unique<Api::ExternalApiAuthenticatedServlet>(
          [state = state_](Api::AccessLevel, const std::string&) {
            auto tcut =
                std::make_unique<Api::TcutExternalApi>(state->host, ZqPlatform::GetInstance()->GetTimeController(),
                                                       &Api::TcutExternalApi::GetMicrosecsSinceEpoch);
            // Answers from the shared state when called, without waiting for the next periodic
            // status, and ignores its arguments.
            tcut->RegisterCommand("GetStatus",
                                  [state](ZqKeyValueList) {
                                    return ZqKeyValueList("Status",
                                                          ZqValue(ZqKeyValueList{{"@product", ZqValue(state->product)},
                                                                                 {"@host", ZqValue(state->host)},
                                                                                 {"@state", ZqValue("running")}}));
                                  },
                                  {});
            // The same signal as on the CoT path, so one firing serves the subscribers of both.
            tcut->RegisterSubscription(kStatusStream, state->status);
            return std::unique_ptr<Api::IExternalApi<ZqKeyValueList>>(std::move(tcut));
          },
          controller, authenticator));
  UA_NodeId uptime;
  if (opcua) {
    opcua_ = std::make_unique<OPCUAServerController>();
    // The object comes first because the variable needs its node as parent; both exist before
    // Start, so they are there as soon as the server serves.
    const UA_NodeId host = opcua_->AddParentNode({"The API host " + state_->host, state_->product}, std::nullopt);
    uptime = opcua_->AddVariable({"Seconds since the host started", "UptimeSeconds", 0.0}, host);
    opcua_->Start();
  }
  const ZqTimestamp started = ZqTimestamp::Now();
  // Created last, since its callback uses the signal, the controller and the node set up above.
  // The controller is captured as a raw pointer, null without OPC UA, which is why the callback
  // tests it.
  executor_ =
      std::make_unique<PeriodicExecutor>(kStatusPeriod, [state = state_, controller = opcua_.get(), uptime, started] {
        // An exception ends only this round: it is logged, and the next period tries again. If the
        // signal throws, the uptime is not updated in that round.
        try {
          state->status(HostStatusEvent(state->host, state->product));
          if (controller) {
            const ZqTimestamp now = ZqTimestamp::Now();
            // One reading of the clock gives both the value and its timestamp, so they agree: 90
            // seconds after the start the variable holds 90.0, stamped with that moment.
            controller->UpdateVariable({(now - started).GetSeconds(), now}, uptime);
          }
        } catch (const std::exception& error) {
          ZqPrintError("zq-api-host: the status did not go out: %s", error.what());
        }
      });
}

HostPublishing::~HostPublishing() {
  // This order matters: the callback holds a raw pointer to the OPC UA controller, so the executor
  // must go before it. The module is called here as well, so it must outlive this object.
  executor_.reset();
  opcua_.reset();
  api_.DeregisterExternalApi(kTcutPath);
  api_.DeregisterExternalApi(kCoTPath);
}
