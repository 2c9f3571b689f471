// The storage module as the program loads it, beside a session that plays the program's demo
// simulation as a simulated array: the array records through "StartRecording" and "StopRecording"
// of a client's API, which the External API module makes.
#include <core/engine/ZqEngine.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/storage/StorageModule.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "api/commands/ApiSchemaJudge.h"
#include "api/framework/ApiMessageRecorder.h"
#include "session/HeadlessDemoSession.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace storage_module_recording_test {

namespace {

// Nanoseconds in a second, the unit in which the timestamps below are compared.
constexpr long long kSecond = 1'000'000'000;

// Looks at the folder itself, not at folders inside it. A missing folder counts as no recordings,
// so the test can poll before the first file is made.
std::vector<std::filesystem::path> FinishedRecordings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".vel") files.push_back(entry.path());
  }
  return files;
}

// Call it before Open, since it only fills in the settings the session is opened with.
void AddStorageAndApiModules(session_test::HeadlessDemoSession& demo) {
  // The recordings keep the video stream; its pictures play no part here: small ones.
  demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.RegisterModule(std::make_unique<TlsModule>());
    // The clients reach the API through the module: its server takes a free port, not the
    // machine's fixed one.
    {
      // This module exists to store the port setting. The inner block ends its life before the
      // module that the engine keeps is made, so that one starts with the stored value; port 0
      // asks the system for a free port.
      Api::ExternalApiModule stored;
      Api::ExternalApiController(stored).SetApiPort(0);
    }
    engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
    // The returned identifiers name the storage and API modules; the TLS module is registered
    // without being named.
    return std::vector<std::string>{StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
  };
}

// Goes through the client's own API, so the result is what this client's access level lets it see,
// not what is registered overall.
std::vector<std::string> Listed(apitest::ApiMessageRecorder& client) {
  const ZqKeyValueList reply = client.Run(ZqKeyValueList("command", "ListCommands"));
  std::vector<std::string> names;
  for (const ZqValue& name : reply.Get("data").GetKeyValueList().Get("commandIdentifiers").GetValueList()) {
    names.push_back(name.GetString());
  }
  return names;
}

TEST(StorageModuleRecordingTest, EveryClientsApiOffersTheRecordingCommandsAtLevel100) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    session_test::HeadlessDemoSession demo;
    AddStorageAndApiModules(demo);
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* api = FindModule<Api::ExternalApiModule>(*demo.engine);
    // All six come with the storage module and share one access rule, so each is checked for
    // refusal, for being hidden and for being listed.
    const std::vector<std::string> storageCommands = {
        "DeleteRsaKeyPair", "GenerateRsaKeyPair", "GetPasswordValidationRegex",
        "HasRsaKeyPair",    "StartRecording",     "StopRecording"};
    const std::unique_ptr<Api::ExternalApi> readOnly = api->CreateExternalApi(Api::AccessLevel::ReadOnly);
    apitest::ApiMessageRecorder limited(*readOnly);
    // A source is sent with every command, so that a refusal comes from the access level and not
    // from a missing argument.
    for (const std::string& name : storageCommands) {
      const ZqKeyValueList refused =
          limited.Run(ZqKeyValueList{{"command", name}, {"sourceIdentifier", demo.ArraySourceIdentifier()}});
      EXPECT_EQ(refused.Get("error").GetString(), "Too low access level to run the command: " + name);
    }
    // Commands that are refused must also be left out of the list, so a client is not offered what
    // it cannot run.
    const std::vector<std::string> hidden = Listed(limited);
    for (const std::string& name : storageCommands)
      EXPECT_EQ(std::count(hidden.begin(), hidden.end(), name), 0) << name;

    const std::unique_ptr<Api::ExternalApi> extended = api->CreateExternalApi(Api::AccessLevel::Extended);
    apitest::ApiMessageRecorder full(*extended);
    const std::vector<std::string> listed = Listed(full);
    // A count of exactly 1 catches a command registered twice as well as a missing one.
    for (const std::string& name : storageCommands)
      EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
    // Runs one command to its end, which shows that the extended level can use it and not just
    // list it. No key pair was generated in this session, hence false.
    EXPECT_EQ(full.Run(ZqKeyValueList("command", "HasRsaKeyPair")).Get("data").GetKeyValueList(),
              ZqKeyValueList("hasRsaKeyPair", ZqValue(false)));
    const ZqKeyValueList description =
        full.Run(ZqKeyValueList{{"command", "GetCommandDescription"}, {"commandIdentifier", "StartRecording"}});
    EXPECT_EQ(apitest::JsonText(description.Get("data").GetKeyValueList()),
              R"({"text":"Start recording","commandCategory":"Recording","accessLevel":"Extended access",)"
              R"("commandIdentifier":"StartRecording"})");
    // The schema check depends on an outside tool and is left out where that is absent; the checks
    // above do not need it. An empty list means the judge had no complaint.
    if (apitest::JsonschemaJudges()) {
      apitest::Published published;
      apitest::AddIntrospectedSchemas(full, published);
      EXPECT_EQ(apitest::JudgeWithJsonschema(published), std::vector<std::string>());
    }
    // The API module goes before the storage module, whose commands its clients can call.
    demo.engine->UnloadModule(Api::ExternalApiModule::kModuleId);
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(StorageModuleRecordingTest, TheDemoArrayRecordsThroughTheCommandsWithItsPreBuffer) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_RECORDING_CHECKER();
    session_test::HeadlessDemoSession demo;
    AddStorageAndApiModules(demo);
    ZQ_REQUIRE_SET_UP(demo.Open());
    // Listening to the array runs the audio engine, which paces the simulated array.
    demo.SelectArray();
    auto* storage = FindModule<StorageModule>(*demo.engine);
    auto* api = FindModule<Api::ExternalApiModule>(*demo.engine);
    const std::unique_ptr<Api::ExternalApi> clientApi = api->CreateExternalApi(Api::AccessLevel::Extended);
    apitest::ApiMessageRecorder client(*clientApi);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(manager);
    const std::string source = demo.ArraySourceIdentifier();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    // Set once the source is known, because the length belongs to that source.
    manager->SetRecordingPreBufferLength(source, ZqTimeInterval::Seconds(5.0));
    const auto armed = std::chrono::steady_clock::now();
    // The live array fills the pre-buffer in real time.
    ASSERT_TRUE(ZqWaitUntil([&] { return std::chrono::steady_clock::now() - armed > std::chrono::seconds(4); }));

    // Read before the command is sent, so the time the command took cannot make the pre-buffer
    // look longer than it was.
    const long long startedAt = ZqTimestamp::Now().GetNanoSeconds();
    const ZqKeyValueList start{{"command", "StartRecording"}, {"sourceIdentifier", source}};
    ASSERT_TRUE(client.Run(start).Get("ok").GetBoolean());
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto states = manager->GetRecordingSourceStates();
      // The list of states can still be empty at the first polls, so that is tested before the
      // first entry is read.
      return !states.empty() && states[0].recordedLength.GetNanoSeconds() > 2 * kSecond;
    }));
    const ZqKeyValueList stop{{"command", "StopRecording"}, {"sourceIdentifier", source}};
    ASSERT_TRUE(client.Run(stop).Get("ok").GetBoolean());

    const std::filesystem::path folder = ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory();
    // The reply to the stop command may come before the file is finished, so the folder is polled.
    // Exactly one file also rules out a recording split in two.
    ASSERT_TRUE(ZqWaitUntil([&] { return FinishedRecordings(folder).size() == 1; })) << folder;
    const std::filesystem::path path = FinishedRecordings(folder).at(0);
    const auto blocks = rectest::ReadIdentifiers(path.string());
    // Asserted because front() and back() are used below.
    ASSERT_FALSE(blocks.empty());
    // It begins with the pre-buffer, before the command.
    EXPECT_LT(blocks.front().sampleTimestamp.GetNanoSeconds(), startedAt - 2 * kSecond) << path;
    // The outside checker judges the whole file, and its output is printed when it objects.
    const auto result = rectest::RunChecker(path.string(), "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The closed recording reaches the archive's index, with the times of its blocks.
    const std::shared_ptr<RecordingArchive> archive = storage->GetRecordingArchive();
    ASSERT_TRUE(archive);
    std::vector<ZqSourceFile> indexed;
    EXPECT_TRUE(ZqWaitUntil([&] {
      // Cleared at each poll; otherwise one file seen in two polls would count as two and the wait
      // could not succeed.
      indexed.clear();
      for (const ZqSourceFile& file : archive->ListSourceFiles()) {
        // Compares file names alone, so a different spelling of the folder does not matter.
        if (std::filesystem::path(file.filePath).filename() == path.filename()) indexed.push_back(file);
      }
      return indexed.size() == 1;
    })) << path;
    // A condition, not an assertion, so the modules are still unloaded in order when the index
    // lacks the file.
    if (indexed.size() == 1) {
      // The indexed span must enclose the blocks: it starts no later than the first and ends no
      // earlier than the last. Equal times pass.
      EXPECT_LE(indexed[0].start.GetNanoSeconds(), blocks.front().sampleTimestamp.GetNanoSeconds());
      EXPECT_GE(indexed[0].end.GetNanoSeconds(), blocks.back().sampleTimestamp.GetNanoSeconds());
    }
    demo.engine->UnloadModule(Api::ExternalApiModule::kModuleId);
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  // A reason is present when the helper could not run the body, and the test then counts as
  // skipped, not as passed.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace storage_module_recording_test
