#include <zqf/api/maintenance/SoftwareUpdateApi.h>

#include <zqf/api/framework/AccessLevel.h>
#include <zqf/api/framework/CommandDocumentation.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiBinaryState.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/log/ZqLog.h>
#include <zqf/update/SoftwareUpdater.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <memory>
#include <string>

namespace Api {

namespace {

constexpr const char* kBinaryStateName = "FileUpload";

ZqKeyValueList OneStringSchema(const std::string& property) {
  return Json::Schema::Create(ZqKeyValueList({{property, Json::TypeJson("string")}}), {property}, "");
}

// One upload of an update archive: each frame goes to the updater, and the end of the upload
// (or of the connection) has the archive checked.
class FileUploadBinaryState final : public ExternalApiBinaryState {
 public:
  FileUploadBinaryState(SoftwareUpdater* updater, bool extendedAccess)
      : mUpdater(updater), mExtendedAccess(extendedAccess) {}

  ~FileUploadBinaryState() override {
    if (!mActive) return;
    try {
      Finalize();
    } catch (const std::exception& error) {
      ZqPrintWarning("%s caught error in dtor: %s", "virtual FileUploadBinaryState::~FileUploadBinaryState()",
                     error.what());
    }
  }

  void MarkActive() { mActive = true; }

  ZqKeyValueList OnData(std::shared_ptr<const ZqDataBlock> block) override {
    mUpdater->WriteToFile(block);
    return ZqKeyValueList();
  }

  void Finalize() override {
    mActive = false;
    mUpdater->FinalizeFileUpload([](double, const std::string&) {}, mExtendedAccess);
  }

 private:
  SoftwareUpdater* const mUpdater;
  const bool mExtendedAccess;
  bool mActive = false;
};

}  // namespace

namespace SoftwareUpdateApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::string version, SoftwareUpdater* updater) {
  if (updater == nullptr) return;
  const bool extended = api.GetAccessLevel() == AccessLevel::Extended;
  CommandOptions synced;
  synced.syncsWithBinary = true;

  api.RegisterCommand(
      "UploadUpgradeStart", ExternalApi::SyncHandler([&api](ZqKeyValueList request) {
        api.SetBinaryPushState(kBinaryStateName, request);
        return ZqKeyValueList({{"fileName", request.Get("fileName").GetString()}});
      }),
      CommandDocumentation{"Initiates upgrade file upload. This command must be called before sending upgrade file as "
                           "binary chunks over socket.",
                           category, OneStringSchema("fileName"), OneStringSchema("fileName")},
      AccessLevel::Admin, synced);

  api.RegisterCommand(
      "UploadUpgradeStop", ExternalApi::SyncHandler([&api](ZqKeyValueList) {
        api.ResetBinaryPushState(kBinaryStateName);
        return ZqKeyValueList();
      }),
      CommandDocumentation{"Finalizes upgrade file upload and runs verification on uploaded archive. This command "
                           "must be called after the last binary chunk of the upgrade file has been sent over the "
                           "socket. If verification fails, the uploaded file is removed from server.",
                           category, ZqKeyValueList(), ZqKeyValueList()},
      AccessLevel::Admin, synced);

  api.RegisterBinaryState(
      kBinaryStateName,
      [updater, extended](ZqKeyValueList parameters) -> std::shared_ptr<ExternalApiBinaryState> {
        const std::string fileName = parameters.Get("fileName").GetString();
        auto state = std::make_shared<FileUploadBinaryState>(updater, extended);
        updater->InitFileUpload(fileName);
        state->MarkActive();
        return state;
      },
      StreamDocumentation{"Upload software upgrade", category, OneStringSchema("fileName"), ZqKeyValueList()},
      AccessLevel::Admin);

  CommandOptions closing = synced;
  closing.kill = {true, "Closing connection to API while upgrade is in progress."};
  api.RegisterCommand(
      "StartUpgrade", ExternalApi::SyncHandler([updater](ZqKeyValueList) {
        updater->StartUpgradeServer();
        updater->StartUpgrade();
        return ZqKeyValueList({{"message", std::string("Upgrade initiated")}});
      }),
      CommandDocumentation{
          "Initiates upgrade using previously uploaded upgrade file. Upgrade file is uploaded by sending the file as "
          "binary chunks between calls to \"UploadUpgradeStart\" and \"UploadUpgradeStop\". Connection is closed once "
          "upgrade is initiated. You will not be able to reconnect until upgrade+reboot is done. Please do not "
          "disconnect power source while upgrade is in progress.Kills the connection to the API after upgrade is "
          "initiated.",
          category, ZqKeyValueList(), ZqKeyValueList()},
      AccessLevel::Admin, closing);

  api.RegisterCommand("GetSoftwareVersion", ExternalApi::SyncHandler([version = std::move(version)](ZqKeyValueList) {
                        return ZqKeyValueList({{"version", version}});
                      }),
                      CommandDocumentation{"Retrives the version number of the currently installed software.", category,
                                           ZqKeyValueList(), OneStringSchema("version")},
                      AccessLevel::ReadOnly, CommandOptions());
}

}  // namespace SoftwareUpdateApi
}  // namespace Api
