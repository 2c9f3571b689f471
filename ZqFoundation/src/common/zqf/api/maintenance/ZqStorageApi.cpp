#include <zqf/api/maintenance/ZqStorageApi.h>

#include <zqf/api/framework/AccessLevel.h>
#include <zqf/api/framework/CommandDocumentation.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/platform/ZqScsiController.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <boost/numeric/conversion/cast.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace Api {

namespace {

using ObjectSchema = Json::Schema::Schema<Json::Schema::Object>;

ObjectSchema TargetSchema() {
  ObjectSchema schema("");
  schema.AddStringProperty("host", true).SetDescription("The target hostname or IP");
  schema.AddNumberProperty("port", true).SetDescription("The port being used (typically 3260)");
  schema.AddStringProperty("iqn", true).SetDescription("The iSCSI Qualified Name (IQN) for the target");
  return schema;
}

std::shared_ptr<ZqScsiController> Lock(const std::weak_ptr<ZqScsiController>& weak) {
  std::shared_ptr<ZqScsiController> controller = weak.lock();
  if (!controller) throw std::runtime_error("Failed to access SCSI controller");
  return controller;
}

}  // namespace

namespace ZqStorageApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqStorageManager> storage) {
  if (!storage) throw std::invalid_argument("ZqStorageApi::RegisterCommands: no storage manager");
  const std::weak_ptr<ZqScsiController> weak = storage->GetScsiController();
  if (weak.expired()) return;

  ObjectSchema discoverRequest("");
  discoverRequest.AddStringProperty("host", true).SetDescription("The hostname or IP of the iSCSI target");
  ObjectSchema discoverReply("");
  discoverReply.AddArrayProperty("targets", true).AddItem(TargetSchema());
  api.RegisterCommand(
      "ScsiDiscover", ExternalApi::SyncHandler([weak](ZqKeyValueList request) {
        const std::shared_ptr<ZqScsiController> controller = Lock(weak);
        const std::string host = request.Get("host").GetString();
        if (host.empty()) throw std::runtime_error("ScsiDiscover: field 'host' cannot be empty");
        ZqValueList targets;
        for (const ZqScsiTarget& target : controller->DiscoverTargets(host)) {
          targets.Add(ZqKeyValueList(
              {{"host", target.host}, {"port", static_cast<int64_t>(target.port)}, {"iqn", target.iqn}}));
        }
        return ZqKeyValueList({{"targets", targets}});
      }),
      CommandDocumentation{"Discover iSCSI targets on a host", category, discoverRequest.ToKeyValueList(),
                           discoverReply.ToKeyValueList()},
      AccessLevel::Extended, CommandOptions());

  ObjectSchema connectReply("");
  connectReply.AddBooleanProperty("login", true).SetDescription("True if the login was successful, otherwise false");
  api.RegisterCommand("ScsiConnect", ExternalApi::SyncHandler([weak](ZqKeyValueList request) {
                        const std::shared_ptr<ZqScsiController> controller = Lock(weak);
                        ZqScsiTarget target;
                        target.host = request.Get("host").GetString();
                        // A fractional port is rounded, halves away from zero; outside 0 to 65535 it is refused.
                        target.port = boost::numeric_cast<uint16_t>(std::round(request.Get("port").GetDouble()));
                        target.iqn = request.Get("iqn").GetString();
                        return ZqKeyValueList({{"login", controller->Login(target)}});
                      }),
                      CommandDocumentation{"Login to iSCSI target", category, TargetSchema().ToKeyValueList(),
                                           connectReply.ToKeyValueList()},
                      AccessLevel::Extended, CommandOptions());

  ObjectSchema disconnectRequest("");
  disconnectRequest.AddStringProperty("iqn", false)
      .SetDescription(
          "The iSCSI target to disconnect. If not provided, all targets will be logged out and disconnected.");
  ObjectSchema disconnectReply("");
  disconnectReply.AddBooleanProperty("logout", true)
      .SetDescription("True if the logout was successful, otherwise false");
  api.RegisterCommand("ScsiDisconnect", ExternalApi::SyncHandler([weak](ZqKeyValueList request) {
                        const std::shared_ptr<ZqScsiController> controller = Lock(weak);
                        const bool logout = request.HasKey("iqn") ? controller->Logout(request.Get("iqn").GetString())
                                                                  : controller->LogoutAll();
                        return ZqKeyValueList({{"logout", logout}});
                      }),
                      CommandDocumentation{"Logout of iSCSI target(s)", category, disconnectRequest.ToKeyValueList(),
                                           disconnectReply.ToKeyValueList()},
                      AccessLevel::Extended, CommandOptions());
}

}  // namespace ZqStorageApi
}  // namespace Api
