// The software update commands on an updater whose unit platform has its staging folder in the
// test's folder: the upload protocol with its refusals, the access levels, the extended flag and
// the upload that a vanished connection leaves behind.
#include <zqf/api/maintenance/SoftwareUpdateApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/update/SoftwareUpdater.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqUpdateArchives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The updater is built with this name and the archives' descriptions carry the same one, so a
// refusal in these tests comes from something other than the product.
const std::string kProduct = "zq-test-product";

// One connection with its recorder. The commands are registered after both exist, and several
// clients can share one updater, which is how the tests compare access levels.
struct UpdateClient {
  UpdateClient(Api::AccessLevel level, SoftwareUpdater& updater)
      : api(std::make_unique<Api::ExternalApi>(level, "Test server", "The API of the tests", "stream", 8)),
        recorder(std::make_unique<apitest::ApiMessageRecorder>(*api)) {
    Api::SoftwareUpdateApi::RegisterCommands(Api::CommandCategory("Configuration"), *api, "7.2.0", &updater);
  }
  // The answer's data as JSON, or "error: <text>".
  std::string Answer(const ZqKeyValueList& request) {
    const ZqKeyValueList answer = recorder->Run(request);
    if (!answer.Get("ok").GetBoolean()) return "error: " + answer.Get("error").GetString();
    return apitest::JsonText(answer.Get("data"));
  }
  // Sends the bytes as one binary frame; the message that answers it.
  std::string Frame(const std::string& bytes) {
    // The count is read before the push because the answer will sit at exactly that index. Read
    // afterwards, it could already include the answer, and the wait would then be for a message
    // that never comes.
    const size_t before = recorder->Count();
    api->PushBinary(ZqHeapDataBlock::CreateFromString(bytes));
    recorder->WaitForCount(before + 1);
    return apitest::JsonText(recorder->Messages().at(before));
  }
  // Declared before the recorder, which is built on *api. Members are destroyed in reverse order,
  // so the recorder goes first and never outlives the API it refers to.
  std::unique_ptr<Api::ExternalApi> api;
  std::unique_ptr<apitest::ApiMessageRecorder> recorder;
};

class SoftwareUpdateApiTest : public ::testing::Test {
 protected:
  std::filesystem::path Staging() const { return mFolder / "work" / "temp_staging"; }
  // Builds an archive on disk and returns its bytes. It is made under "archives", away from the
  // staging folder, so a file found in staging can only have come through the upload. The script
  // is written first because the archive maker is handed its path. The check is an EXPECT since
  // ASSERT needs a function that returns void.
  std::string ArchiveBytes(const std::string& name, const std::string& version) {
    ZqTestTempFolder::WriteFile(mFolder / "service.py", "# not started here\n");
    const std::filesystem::path archive = ZqMakeUpdateArchive({name, ZqUpdateDescription(kProduct, version)},
                                                              mFolder / "archives", mFolder / "service.py");
    EXPECT_FALSE(archive.empty());
    return ZqTestTempFolder::ReadFile(archive);
  }

  void SetUp() override {
    // Without a keys file the ASSERT ends the set-up, and googletest then skips the test body.
    const std::filesystem::path keys = ZqUpdateTrustedKeysFile(mFolder.Path());
    ASSERT_FALSE(keys.empty()) << "openssl and scripts/update-signing.py make the test keys";
    mUpdater.SetTrustedKeysFile(keys);
  }

  // The order of these four matters. The platform takes its path from the folder, the override
  // takes the platform, and the updater is built last, with the override already in place.
  // Destruction runs the other way round.
  ZqTestTempFolder mFolder;
  ZqStagingPlatform mPlatform{*ZqPlatform::GetInstance(), mFolder / "work"};
  ZqScopedPlatformOverride mOverride{mPlatform};
  SoftwareUpdater mUpdater{kProduct, "7.2.0", {}};
};

TEST_F(SoftwareUpdateApiTest, RegistersItsCommandsWithTheirLevelsSchemasAndOptions) {
  UpdateClient client(Api::AccessLevel::Extended, mUpdater);
  EXPECT_EQ(client.api->GetCommandList(), (std::vector<std::string>{"GetSoftwareVersion", "StartUpgrade",
                                                                    "UploadUpgradeStart", "UploadUpgradeStop"}));
  // FileUpload is missing from the list above and yet has an access level. It is the name that the
  // answers to binary frames carry.
  EXPECT_EQ(client.api->GetCommandAccessLevel("FileUpload"), Api::AccessLevel::Admin);
  EXPECT_EQ(client.api->GetCommandAccessLevel("UploadUpgradeStart"), Api::AccessLevel::Admin);
  EXPECT_EQ(client.api->GetCommandAccessLevel("GetSoftwareVersion"), Api::AccessLevel::ReadOnly);
  for (const char* name : {"UploadUpgradeStart", "UploadUpgradeStop", "StartUpgrade"}) {
    EXPECT_TRUE(client.api->SyncsWithBinary({{"command", name}})) << name;
  }
  EXPECT_FALSE(client.api->SyncsWithBinary({{"command", "GetSoftwareVersion"}}));
  const Api::CommandDocumentation start = client.api->GetCommandDocumentation("UploadUpgradeStart");
  EXPECT_EQ(apitest::JsonText(start.responseSchema.Get("properties").GetKeyValueList().Get("data")),
            "{\"properties\":{\"fileName\":{\"type\":\"string\"}},\"required\":[\"fileName\"]}");
  EXPECT_EQ(start.category.Name(), "Configuration");
  EXPECT_EQ(client.Answer({{"command", "GetSoftwareVersion"}}), "{\"version\":\"7.2.0\"}");

  UpdateClient reader(Api::AccessLevel::ReadOnly, mUpdater);
  EXPECT_EQ(reader.Answer({{"command", "GetSoftwareVersion"}}), "{\"version\":\"7.2.0\"}");
  // This refusal lacks the "Error running command" prefix that failures inside a command carry,
  // unlike the refusals in the next test.
  EXPECT_EQ(reader.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "a.zqupdatez"}}),
            "error: Too low access level to run the command: UploadUpgradeStart");
}

TEST_F(SoftwareUpdateApiTest, UploadsInFramesAndRefusesOutOfOrder) {
  UpdateClient client(Api::AccessLevel::Admin, mUpdater);
  EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStop"}}),
            "error: Error running command UploadUpgradeStop: Invalid state on binary push reset. No state set.");
  // The suffix is compared with its case: the lower-case form is accepted further down.
  EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "update.ZQUPDATEZ"}}),
            "error: Error running command UploadUpgradeStart: Cannot initiate file upload. Invalid file name.");
  // The refused start must not have left a push state behind, otherwise this frame would be taken
  // as upload data.
  EXPECT_EQ(client.Frame("x"), "{\"ok\":false,\"error\":\"Binary data push not inititated\"}") << "no push state";

  const std::string bytes = ArchiveBytes("valid", "99.0.0");
  EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "dir/valid.zqupdatez"}}),
            "{\"fileName\":\"dir/valid.zqupdatez\"}");
  // The second start fails without disturbing the first upload, whose frames still go through
  // below.
  EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "other.zqupdatez"}}),
            "error: Error running command UploadUpgradeStart: Invalid identifier on binary push set. Another state "
            "was already set.");
  EXPECT_EQ(client.Answer({{"command", "StartUpgrade"}}),
            "error: Error running command StartUpgrade: Cannot start upgrade server. Invalid state.");
  EXPECT_TRUE(client.recorder->Kills().empty()) << "a failed start keeps the connection";
  // With an odd size the second frame gets the extra byte: 101 bytes would go as 50 and 51. Stop
  // accepts the result only if the frames were joined in order.
  const size_t half = bytes.size() / 2;
  EXPECT_EQ(client.Frame(bytes.substr(0, half)), "{\"ok\":true,\"binary\":\"FileUpload\",\"data\":{}}");
  EXPECT_EQ(client.Frame(bytes.substr(half)), "{\"ok\":true,\"binary\":\"FileUpload\",\"data\":{}}");
  EXPECT_TRUE(std::filesystem::exists(Staging() / "valid.zqupdatez")) << "under its last component";
  EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStop"}}), "{}");
  // A successful stop leaves the unpacked script in the update folder and removes the uploaded
  // archive from staging.
  EXPECT_TRUE(std::filesystem::exists(mFolder / "work" / "echoloom-update" / "software-update.py"));
  EXPECT_FALSE(std::filesystem::exists(Staging() / "valid.zqupdatez"));
  // Stop also ends the push state, so a frame sent afterwards is refused just like one sent before
  // any start.
  EXPECT_EQ(client.Frame("late"), "{\"ok\":false,\"error\":\"Binary data push not inititated\"}");
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
}

// The archive holds 7.1.0 while the updater runs 7.2.0. Both levels use the same updater, so the
// Extended round also depends on the refused Admin upload having left it ready for a new start.
TEST_F(SoftwareUpdateApiTest, OnlyExtendedAccessInstallsAnOlderVersion) {
  const std::string older = ArchiveBytes("older", "7.1.0");
  for (const auto& [level, answer] :
       {std::pair{Api::AccessLevel::Admin,
                  std::string("error: Error running command UploadUpgradeStop: Upload check failed. Invalid software "
                              "version. Only Upgrade of current software version is supported")},
        std::pair{Api::AccessLevel::Extended, std::string("{}")}}) {
    UpdateClient client(level, mUpdater);
    EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "older.zqupdatez"}}),
              "{\"fileName\":\"older.zqupdatez\"}");
    client.Frame(older);
    EXPECT_EQ(client.Answer({{"command", "UploadUpgradeStop"}}), answer);
    // The archive leaves staging whether the check passed or failed.
    EXPECT_FALSE(std::filesystem::exists(Staging() / "older.zqupdatez"));
  }
}

TEST_F(SoftwareUpdateApiTest, AConnectionThatEndsDuringAnUploadFinalisesIt) {
  // The capture has to exist before the client's scope closes, because the expected log line is
  // written while the client is destroyed.
  ZqLogCapture log;
  {
    UpdateClient client(Api::AccessLevel::Admin, mUpdater);
    client.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "partial.zqupdatez"}});
    // The bytes begin like a zip file but cannot be unpacked, so finalising the upload has to
    // fail.
    client.Frame("PK partial");
    EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Uploading);
  }
  // No stop command was sent: destroying the client alone brought the updater back to Idle.
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
  EXPECT_FALSE(std::filesystem::exists(Staging() / "partial.zqupdatez"));
  // The failed check surfaces in a destructor, where an escaping exception would end the program.
  // It is therefore caught and logged, here exactly once at level 2.
  EXPECT_EQ(log.CountAt(2,
                        "virtual FileUploadBinaryState::~FileUploadBinaryState() caught error in dtor: Upload check "
                        "failed. Failed to unzip upgrade file. Did something go wrong during upload to server?"),
            1u);
  // A new connection can start an upload at once, so the broken one holds nothing back.
  UpdateClient next(Api::AccessLevel::Admin, mUpdater);
  EXPECT_EQ(next.Answer({{"command", "UploadUpgradeStart"}, {"fileName", "next.zqupdatez"}}),
            "{\"fileName\":\"next.zqupdatez\"}");
}

}  // namespace
