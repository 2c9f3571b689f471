// The external API of recording storage on the storage module as the program loads it, beside the
// program's demo simulation played as a simulated array: recording schedules, slicing and purge
// options with their change streams, and the array avatars of the live array and of a recording
// of it. python3-jsonschema judges every schema and message; pngcheck every avatar.
#include <core/engine/ZqEngine.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/RecordingSlicingManager.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/purge/PurgeStorageController.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/RecordingTrigger.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/storage/PurgeStorageApi.h>
#include <modules/storage/RecordingApi.h>
#include <modules/storage/RecordingStateCommandConfigs.h>
#include <modules/storage/ScheduledRecordingApi.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <modules/storage/ZqAvatarApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/commands/ApiSchemaJudge.h"
#include "api/framework/ApiMessageRecorder.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArrayDiscovery.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace storage_api_commands_test {

namespace {

// Spliced into the expected request schema in TheAvatarRequestSchemaIsTheDocumentedOne, which
// compares text character for character, so even the trailing "#" counts.
constexpr const char* kMetaSchema = "http://json-schema.org/schema#";

// The parameters are appended beside "command" at the top level of the message, not nested under a
// key of their own. With no parameters the request is just the command name.
ZqKeyValueList Request(const std::string& command, ZqKeyValueList parameters = ZqKeyValueList()) {
  ZqKeyValueList request("command", ZqValue(command));
  for (const auto& pair : parameters) request.Add(pair);
  return request;
}

// An empty weekday list makes a one-off schedule, which is announced as disabled once its window
// has ended; with weekdays it recurs. No check is made here, so tests can build windows that end
// before they start or name weekdays wrongly.
ZqKeyValueList Schedule(const std::string& name, ZqTimestamp start, ZqTimestamp end, bool enabled,
                        ZqValueList weekdays = ZqValueList()) {
  return ZqKeyValueList{{"enabled", enabled},
                        {"endTime", end},
                        {"name", name},
                        {"repeatedWeekdays", std::move(weekdays)},
                        {"startTime", start}};
}

// Replies to the schedule commands and messages of the schedule stream carry the same "schedules"
// list, so this reads both. It keeps their order, which lets callers check that the list is
// sorted.
std::vector<std::string> Identifiers(const ZqKeyValueList& list) {
  std::vector<std::string> identifiers;
  for (const ZqValue& entry : list.Get("schedules").GetValueList()) {
    identifiers.push_back(entry.GetKeyValueList().Get("scheduleIdentifier").GetString());
  }
  return identifiers;
}

// Directory order is unspecified, so callers count the files or search them and do not rely on
// positions.
std::vector<std::filesystem::path> Recordings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // A directory_iterator on a missing folder throws; a folder that is not there yet counts as one
  // without recordings.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".vel") files.push_back(entry.path());
  }
  return files;
}

// Whether pngcheck accepts the Base64 text as a PNG file.
bool PngcheckAccepts(const std::string& base64) {
  // The text goes to the shell by way of a file, so a large picture cannot exceed the length limit
  // of a command line. The folder has to live until the command has run.
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "avatar.b64", base64);
  // A shell pipeline ends with the exit code of its last command, so the result is pngcheck's
  // verdict on the decoded bytes.
  return zqtest::Run("base64 -d " + zqtest::Quoted((folder / "avatar.b64").string()) + " | pngcheck -q -").exitCode ==
         0;
}

// Writes our avatars of the demo array where its description looks for them; false without
// python3-pil. They are drawn once per build into its test cache (the script's text names them).
bool DrawDemoAvatars() {
  const std::filesystem::path avatars =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  const std::filesystem::path script = zqtest::ScriptsFolder() / "make-array-avatars.py";
  // One function serves two targets: it fills a cache entry, or draws straight into the resources
  // folder when the cache yields no entry.
  const auto draw = [](const std::filesystem::path& into) {
    return zqtest::RunSetUpScript("make-array-avatars.py", "--output " + zqtest::Quoted(into.string()), into);
  };
  // The hash of the script's text is part of the entry's name, so an edited script gets a new
  // entry and old pictures are not reused for it.
  const std::optional<std::filesystem::path> cached =
      ZqTestCache::Entry("array-avatars-" + ZqTestCache::Hash(ZqTestCache::FileText(script)), draw);
  return cached ? ZqTestCache::CopyInto(*cached, avatars) : draw(avatars);
}

// A connected array described as the demo array.
class ConnectedDemoArray : public ZqMicrophoneArray {
 public:
  // The first text equals the prefix of the avatar files, such as VRC-Spiral64-front-64x64.png,
  // which the expectations of the connected-array test name. The identifier comes from the test,
  // because the lookup goes by it and not by the description.
  explicit ConnectedDemoArray(std::string identifier)
      : mIdentifier(std::move(identifier)),
        mDescription("VRC-Spiral64", ZqVersion(1, 2, 0, ""), "VRC-Spiral64 Connected", "unknown", nullptr) {}
  std::string GetArrayIdentifier() const override { return mIdentifier; }
  const ArrayDescription& GetArrayDescription() const override { return mDescription; }

 private:
  std::string mIdentifier;
  ArrayDescription mDescription;
};

// Every test keeps its files on a disk of its own, the recordings included: the free space that
// lets a recording start is the test's, not the machine's. The demo opens in each test's child.
class StorageApiCommandsTest : public ZqOnItsOwnDisk, public ::testing::Test {
 protected:
  // Builds the demo that the fixture's tests talk to: disk first, then avatars, the module
  // callback, opening, and listening. Each early return leaves a state that SetUp can recognise:
  // sDemo still null, or sSetUp not done.
  static void SetUpTestSuite() {
    if (!ZqOnItsOwnDisk::EnterForSuite("StorageApiCommandsTest")) return;
    sDemo = new session_test::HeadlessDemoSession();
    // No command here looks at the camera's pictures: small ones keep the video stream cheap.
    sDemo->demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
    // A failed drawing is kept as a flag and does not stop the set-up, since the avatar test alone
    // needs the pictures and checks the flag itself.
    sAvatars = DrawDemoAvatars();
    // Open has to come after this assignment, as the callback adds the modules under test to the
    // engine. The two identifiers it returns are the modules that TearDownTestSuite unloads again.
    sDemo->addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      engine.RegisterModule(std::make_unique<TlsModule>());
      // The clients reach the API through the module: its server takes a free port, not the
      // machine's fixed one.
      {
        // Port 0 asks the system for any free port. It is set through a short-lived module whose
        // scope closes before the lasting one is created, so the value has to reach that one
        // through the stored settings and must be written first.
        Api::ExternalApiModule stored;
        Api::ExternalApiController(stored).SetApiPort(0);
      }
      engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
      return std::vector<std::string>{StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
    };
    // The result is kept, not asserted here, so that SetUp can report a failed opening in each
    // test. The array is not selected unless the demo did open.
    sSetUp = sDemo->Open();
    if (!sSetUp.IsDone()) return;
    // Listening to the array runs the audio engine, which paces the simulated array.
    sDemo->SelectArray();
  }
  // The API module is unloaded before the storage module, because its commands work on the storage
  // module's managers. The engine can be missing when opening failed, and sDemo is null when there
  // was no disk to enter.
  static void TearDownTestSuite() {
    if (sDemo == nullptr) return;
    if (sDemo->engine) {
      sDemo->engine->UnloadModule(Api::ExternalApiModule::kModuleId);
      sDemo->engine->UnloadModule(StorageModule::kModuleId);
    }
    delete sDemo;
    sDemo = nullptr;
  }
  // Leaving SetUp early does not keep googletest from running the test body, which is why every
  // body of this fixture starts with the same RanInItsChild check.
  void SetUp() override {
    if (RanInItsChild()) return;
    // The skip reason is looked at before the null check: a machine that cannot give the suite a
    // disk then skips the tests, where the assertion below would fail them.
    if (SkipReason()) GTEST_SKIP() << *SkipReason();
    ASSERT_NE(sDemo, nullptr) << "the suite's set-up had no disk of its own";
    ZQ_REQUIRE_SET_UP(sSetUp);
    // Each test gets a new API and recorder, so its message counts start at zero. Schedules,
    // options and recordings are kept by the shared storage module instead, so tests that change
    // them put them back.
    mApi = FindModule<Api::ExternalApiModule>(*sDemo->engine)->CreateExternalApi(Api::AccessLevel::Extended);
    mClient = std::make_unique<apitest::ApiMessageRecorder>(*mApi);
    mStorage = FindModule<StorageModule>(*sDemo->engine);
    mSource = sDemo->ArraySourceIdentifier();
  }
  // Returns the whole reply, refusals included. Tests of a refusal look at "ok" and "error" here;
  // tests that need success pass the reply on to Data.
  ZqKeyValueList Run(const std::string& command, ZqKeyValueList parameters = ZqKeyValueList()) {
    return mClient->Run(Request(command, std::move(parameters)));
  }
  // Has to run before the changes a test wants to hear of. Going through Data makes a refused
  // subscription throw at once, where it would otherwise show up later as a missing message. The
  // id is the test's own choice and is what StreamData filters by.
  void Subscribe(const std::string& stream, const std::string& id, ZqKeyValueList parameters) {
    Data(Run("InitStream", ZqKeyValueList{{"stream", stream}, {"streamId", id}, {"parameters", parameters}}));
  }
  // The data of a successful reply; its message and the command's schemas go to the judges.
  ZqKeyValueList Data(const ZqKeyValueList& reply) {
    // A refusal becomes an exception carrying the API's own error text. googletest reports that as
    // a failure of the test, also when the call sits inside a lambda or a larger expression.
    if (!reply.Get("ok").GetBoolean()) throw std::runtime_error(reply.Get("error").GetString());
    const std::string name = reply.Get("command").GetString();
    const Api::CommandDocumentation documentation = mApi->GetCommandDocumentation(name);
    mPublished.AddSchema(name + " request", documentation.requestSchema);
    mPublished.AddSchema(name + " reply", documentation.responseSchema);
    // Successful replies alone get this far, so refused ones are not among the messages that are
    // judged against the response schema.
    mPublished.AddMessage(name, reply, documentation.responseSchema);
    return reply.Get("data").GetKeyValueList();
  }
  // The data of the stream messages of the subscription, each judged by the stream's schema.
  std::vector<ZqKeyValueList> StreamData(const std::string& id) {
    std::vector<ZqKeyValueList> data;
    // Goes through everything recorded since the test began, so sizes are cumulative and an index
    // such as messages[3] keeps its meaning from one call to the next.
    for (const ZqKeyValueList& message : mClient->Messages()) {
      // Messages without a "streamId" belong to no subscription. The key is tested before it is
      // read.
      if (!message.HasKey("streamId") || message.Get("streamId").GetString() != id) continue;
      const std::string name = message.Get("stream").GetString();
      mPublished.AddMessage(name, message, mApi->GetStreamDocumentation(name).responseSchema);
      data.push_back(message.Get("data").GetKeyValueList());
    }
    return data;
  }
  // Belongs at the end of a test, since it judges what Data and StreamData have collected up to
  // then. Without a usable jsonschema it returns without an expectation, and the test's other
  // checks still count.
  void ExpectJudgedWell() {
    if (!apitest::JsonschemaJudges()) return;
    EXPECT_EQ(apitest::JudgeWithJsonschema(mPublished), std::vector<std::string>());
  }

  // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
  // TearDownTestSuite. Null therefore means that there is no demo.
  static session_test::HeadlessDemoSession* sDemo;
  static ZqSetUp sSetUp;
  static bool sAvatars;
  std::unique_ptr<Api::ExternalApi> mApi;
  // Refers to *mApi and is declared after it: members are destroyed in reverse order, so the
  // recorder goes before the API it listens to.
  std::unique_ptr<apitest::ApiMessageRecorder> mClient;
  // Not owned: the engine took the module over as a unique_ptr when it was registered.
  StorageModule* mStorage = nullptr;
  std::string mSource;
  apitest::Published mPublished;
};

session_test::HeadlessDemoSession* StorageApiCommandsTest::sDemo = nullptr;
ZqSetUp StorageApiCommandsTest::sSetUp = ZqSetUp::Done();
bool StorageApiCommandsTest::sAvatars = false;

TEST_F(StorageApiCommandsTest, SchedulesAreListedAddedSwitchedAndRemovedWithOneMessagePerChange) {
  if (RanInItsChild()) return;
  Subscribe("RecordingSchedulesChanged", "schedules", ZqKeyValueList("sourceIdentifier", ZqValue(mSource)));
  // A second subscription for another source, which has to stay silent while mSource changes and
  // later receives the one message meant for it.
  Subscribe("RecordingSchedulesChanged", "other", ZqKeyValueList("sourceIdentifier", ZqValue("other-source")));
  // The suite's tests share the demo's recordings folder: this one counts the recording it adds.
  const std::filesystem::path folder = ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory();
  const size_t before = Recordings(folder).size();
  const ZqKeyValueList empty =
      Data(Run("ListRecordingSchedules", ZqKeyValueList("sourceIdentifier", ZqValue(mSource))));
  EXPECT_EQ(apitest::JsonText(empty), "{\"sourceIdentifier\":\"" + mSource + "\",\"schedules\":[]}");

  // A window that began a second ago and ends in four: the array records in it.
  const ZqTimestamp now = ZqTimestamp::Now();
  // The start lies in the past so that recording begins at once. The end also sets a time limit
  // for the test: the seven commands that announce a change must be through within these four
  // seconds, or the expiry would not be the eighth message.
  const ZqKeyValueList window = Schedule("now", now + -1.0, now + 4.0, true);
  const ZqKeyValueList added =
      Data(Run("AddRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", mSource}, {"schedule", window}}));
  ASSERT_EQ(Identifiers(added).size(), 1u);
  const std::string first = Identifiers(added)[0];
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}"))) << first;
  const ZqKeyValueList stored =
      added.Get("schedules").GetValueList()[0].GetKeyValueList().Get("schedule").GetKeyValueList();
  // Compared for equality, without a tolerance: the time must survive the way into the store and
  // back unrounded. The next check asks the same of the written text with nine decimal places.
  EXPECT_EQ(stored.Get("startTime").GetTimeStamp(), now + -1.0);
  EXPECT_EQ(apitest::JsonText(stored.Get("endTime")), "\"ZqTimestamp:" + (now + 4.0).ToIso8601(9) + "\"");

  // A recurring one, disabled, added twice: two identifiers, listed in identifier order.
  ZqValueList days;
  days.Add(ZqValue("Monday"));
  days.Add(ZqValue("Sunday"));
  // Disabled, and not due for an hour, so it adds no recording to the one that the file count
  // below expects.
  const ZqKeyValueList weekly = Schedule("weekly", now + 3600.0, now + 7200.0, false, days);
  Data(Run("AddRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", mSource}, {"schedule", weekly}}));
  const ZqKeyValueList three =
      Data(Run("AddRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", mSource}, {"schedule", weekly}}));
  std::vector<std::string> identifiers = Identifiers(three);
  ASSERT_EQ(identifiers.size(), 3u);
  EXPECT_TRUE(std::is_sorted(identifiers.begin(), identifiers.end()));
  EXPECT_EQ(std::set<std::string>(identifiers.begin(), identifiers.end()).size(), 3u);
  std::string weeklyId;
  // Two identifiers remain beside the first, both for the same weekly schedule, so it does not
  // matter that the loop ends with the later one.
  for (const std::string& id : identifiers) {
    if (id != first) weeklyId = id;
  }

  // This reply is kept because it must equal the fourth stream message, messages[3], which follows
  // the three adds.
  const ZqKeyValueList enabled =
      Data(Run("SetRecordingScheduleEnabled",
               ZqKeyValueList{{"sourceIdentifier", mSource}, {"scheduleIdentifier", weeklyId}, {"enabled", true}}));
  Data(Run("SetRecordingScheduleEnabled",
           ZqKeyValueList{{"sourceIdentifier", mSource}, {"scheduleIdentifier", weeklyId}, {"enabled", false}}));
  const ZqKeyValueList removed = Data(
      Run("RemoveRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", mSource}, {"scheduleIdentifier", weeklyId}}));
  // Three schedules less one: the window and one weekly schedule stay. The checks of the unknown
  // identifier and of the expiry compare against this reply.
  EXPECT_EQ(Identifiers(removed).size(), 2u);
  // An unknown identifier changes nothing and is announced all the same.
  EXPECT_EQ(Data(Run("RemoveRecordingSchedule",
                     ZqKeyValueList{{"sourceIdentifier", mSource}, {"scheduleIdentifier", "00000000"}})),
            removed);

  // The window records the array, and its end is announced as the one-off schedule disabled.
  const std::shared_ptr<RecordingManager> manager = mStorage->GetRecordingManager();
  // The start is awaited first, because "not recording" would also be true before the window had
  // taken effect.
  EXPECT_TRUE(ZqWaitUntil([&] { return manager->IsSourceRecording(mSource); }));
  // Both conditions are needed: the recording has ended, and its file has appeared in the folder
  // as exactly one more than before.
  EXPECT_TRUE(ZqWaitUntil([&] {
    return !manager->IsSourceRecording(mSource) && Recordings(folder).size() == before + 1;
  })) << folder;
  // add, add, add, enable, disable, remove, remove unknown, expiry
  ASSERT_TRUE(ZqWaitUntil([&] { return StreamData("schedules").size() == 8; }));
  // Positions follow the order of the commands: 0 to 2 are the adds, 3 enables, 4 disables, 5
  // removes, 6 removes the unknown identifier and 7 is the expiry.
  const std::vector<ZqKeyValueList> messages = StreamData("schedules");
  EXPECT_EQ(messages[0], added);
  EXPECT_EQ(messages[3], enabled);
  EXPECT_EQ(messages[6], removed);
  // The list is in identifier order and identifiers are drawn anew in each run, so the ended
  // window can stand at either place and has to be searched for.
  for (const ZqValue& entry : messages[7].Get("schedules").GetValueList()) {
    const ZqKeyValueList& ended = entry.GetKeyValueList();
    if (ended.Get("scheduleIdentifier").GetString() != first) continue;
    EXPECT_FALSE(ended.Get("schedule").GetKeyValueList().Get("enabled").GetBoolean());
  }
  // Expiry switches a one-off schedule off and does not delete it. The comparison also shows that
  // the window is still listed, without which the loop above would have checked nothing.
  EXPECT_EQ(Identifiers(messages[7]), Identifiers(removed));
  EXPECT_TRUE(StreamData("other").empty());

  // Plain texts are no times, a window must end after it starts, and a schedule names its source.
  ZqKeyValueList plain = window;
  plain.AddOrOverwrite({"startTime", "2026-01-01T10:00:00Z"});
  ZqKeyValueList backwards = window;
  // The start moves to five seconds after now while the end stays at four, so the window ends a
  // second before it starts.
  backwards.AddOrOverwrite({"startTime", now + 5.0});
  // The error holds just the beginning of the expected text. Two of the three texts go on with
  // parts not fixed here: an example time, and the rest of a function's signature.
  struct Refusal {
    std::string source;
    ZqKeyValueList schedule;
    std::string error;
  };
  const std::string prefix = "Error running command AddRecordingSchedule: ";
  const std::vector<Refusal> refusals = {
      {mSource, plain,
       prefix + "ZqValue trying to get String as TimeStamp: \"startTime\" is \"2026-01-01T10:00:00Z\"; a time is "
                "\"ZqTimestamp:\" and the UTC time, as \"ZqTimestamp:"},
      {mSource, backwards,
       prefix + "The schedule's \"endTime\" " + (now + 4.0).ToIso8601(0) + " is not after its \"startTime\" " +
           (now + 5.0).ToIso8601(0)},
      {"", window, prefix + "void ScheduledRecording::Storing::StoreRecordingSchedulesForSource("},
  };
  for (const Refusal& refusal : refusals) {
    // The three requests pass the schema and fail inside the command, which is why their errors
    // begin with "Error running command".
    const std::string error = Run("AddRecordingSchedule",
                                  ZqKeyValueList{{"sourceIdentifier", refusal.source}, {"schedule", refusal.schedule}})
                                  .Get("error")
                                  .GetString();
    // Cutting the actual error to the expected length makes this a prefix comparison; an error
    // shorter than expected still fails.
    EXPECT_EQ(error.substr(0, refusal.error.size()), refusal.error);
  }
  EXPECT_TRUE(StreamData("other").empty());
  // A source that is not live keeps its schedules (it records once it is live), and its
  // subscribers hear of them.
  const ZqKeyValueList notLive =
      Data(Run("AddRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", "other-source"}, {"schedule", weekly}}));
  // The reply lists the schedules of the named source alone, so the two still stored for mSource
  // do not appear and the size is 1.
  ASSERT_EQ(Identifiers(notLive).size(), 1u);
  EXPECT_EQ(notLive.Get("sourceIdentifier").GetString(), "other-source");
  ASSERT_TRUE(ZqWaitUntil([&] { return StreamData("other").size() == 1; }));
  EXPECT_EQ(StreamData("other")[0], notLive);
  EXPECT_EQ(Data(Run("ListRecordingSchedules", ZqKeyValueList("sourceIdentifier", ZqValue("other-source")))), notLive);
  EXPECT_FALSE(manager->IsSourceRecording("other-source"));
  // Removed again so that "other-source" has no stored schedule left when the test ends. Its
  // stream gets a further message from this, so the check for exactly one message has to come
  // before.
  Data(Run("RemoveRecordingSchedule",
           ZqKeyValueList{{"sourceIdentifier", "other-source"}, {"scheduleIdentifier", Identifiers(notLive)[0]}}));
  // Weekdays are the seven names exactly.
  ZqValueList lower;
  lower.Add(ZqValue("monday"));
  const ZqKeyValueList refused =
      Run("AddRecordingSchedule",
          ZqKeyValueList{{"sourceIdentifier", mSource}, {"schedule", Schedule("x", now, now + 1.0, false, lower)}});
  EXPECT_FALSE(refused.Get("ok").GetBoolean());
  // The enumeration in the schema already refuses this one, so the text differs from the errors of
  // the command itself in the list above.
  EXPECT_NE(refused.Get("error").GetString().find("Json schema validation failed"), std::string::npos);
  // The identifiers of the two remaining schedules are those in the earlier reply. Clearing them
  // matters to tests that expect this source to start with an empty list.
  for (const std::string& id : Identifiers(removed)) {
    Data(Run("RemoveRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", mSource}, {"scheduleIdentifier", id}}));
  }
  ExpectJudgedWell();
}

TEST_F(StorageApiCommandsTest, SchedulesAddedAtOnceAllKeepTheirOwnIdentifier) {
  if (RanInItsChild()) return;
  // Each add rewrites the stored schedules: a hundred of them here, a thousand draws below.
  constexpr int kMany = 100;
  const std::string& source = mSource;
  const ZqTimestamp now = ZqTimestamp::Now();
  // Same name, same times, disabled and an hour away: nothing but the identifier can tell the
  // hundred entries apart, and none of them starts a recording.
  const ZqKeyValueList schedule = Schedule("same", now + 3600.0, now + 3700.0, false);
  std::set<std::string> drawn;
  for (int i = 0; i < kMany; ++i) {
    const std::vector<std::string> listed = Identifiers(
        Data(Run("AddRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", source}, {"schedule", schedule}})));
    // After the first add (i = 0) one entry is expected, after the last one a hundred. This relies
    // on an empty list at the start: a schedule left over from another test fails the very first
    // round.
    ASSERT_EQ(listed.size(), static_cast<size_t>(i + 1));
    for (const std::string& id : listed) drawn.insert(id);
  }
  // The set gathers the identifiers of every listing, not just the newest. Exactly 100 therefore
  // means both that no two are equal and that no later add gave an older schedule a different
  // identifier, which would push the count above 100.
  EXPECT_EQ(drawn.size(), static_cast<size_t>(kMany));
  for (const std::string& id : drawn) EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
  // A std::set iterates in ascending order, so this equality also requires the command to list the
  // schedules sorted by identifier.
  EXPECT_EQ(Identifiers(Data(Run("ListRecordingSchedules", ZqKeyValueList("sourceIdentifier", ZqValue(source))))),
            std::vector<std::string>(drawn.begin(), drawn.end()));
  for (const std::string& id : drawn) {
    Data(Run("RemoveRecordingSchedule", ZqKeyValueList{{"sourceIdentifier", source}, {"scheduleIdentifier", id}}));
  }
}

TEST_F(StorageApiCommandsTest, SlicingIntervalsAreStoredArmedAndAnnounced) {
  if (RanInItsChild()) return;
  const std::shared_ptr<RecordingSlicingManager> slicing =
      mStorage->GetRecordingManager()->GetRecordingSlicingManager();
  ASSERT_TRUE(slicing);
  Subscribe("RecordingSlicingOptionsChanged", "slicing", ZqKeyValueList("sourceIdentifier", ZqValue(mSource)));
  const ZqKeyValueList source("sourceIdentifier", ZqValue(mSource));
  const ZqKeyValueList none = Data(Run("GetRecordingSlicingOptions", source));
  // Without an interval the reply holds the source alone. A missing key, not a zero, stands for
  // "no slicing", both here and in the request further down that clears it.
  EXPECT_EQ(none, source);
  for (const int seconds : {900, 1800, 3600}) {
    const ZqKeyValueList set = Data(Run("SetRecordingSlicingOptions",
                                        ZqKeyValueList{{"sourceIdentifier", mSource}, {"intervalInSeconds", seconds}}));
    EXPECT_EQ(apitest::JsonText(set),
              "{\"sourceIdentifier\":\"" + mSource + "\",\"intervalInSeconds\":" + std::to_string(seconds) + "}");
    // The option must take effect as well as be stored: the slicing manager holds a timer for the
    // source while an interval is set, and none after it is cleared.
    EXPECT_TRUE(slicing->HasTimer(mSource));
    EXPECT_EQ(Data(Run("GetRecordingSlicingOptions", source)), set);
  }
  // 1200 lies between the accepted 900 and 1800, which shows that the interval is one of a set of
  // values and not a range.
  const ZqKeyValueList refused =
      Run("SetRecordingSlicingOptions", ZqKeyValueList{{"sourceIdentifier", mSource}, {"intervalInSeconds", 1200}});
  EXPECT_FALSE(refused.Get("ok").GetBoolean());
  // Leaving the interval out clears it; the reply is again just the source, equal to the one
  // before the first change.
  EXPECT_EQ(Data(Run("SetRecordingSlicingOptions", source)), source);
  EXPECT_FALSE(slicing->HasTimer(mSource));
  const std::vector<ZqKeyValueList> messages = StreamData("slicing");
  // Three intervals and the clearing make four. The refused 1200 is not announced, and neither are
  // the reads in between.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2].Get("intervalInSeconds").GetInt(), 3600);
  EXPECT_EQ(messages[3], source);
  ExpectJudgedWell();
}

TEST_F(StorageApiCommandsTest, PurgeOptionsStartAndStopTheWorkerAndRefuseWhatTheControllerCannotHold) {
  if (RanInItsChild()) return;
  const std::shared_ptr<PurgeStorageController> purge = mStorage->GetStorageManager()->GetPurgeStorageController();
  Subscribe("PurgeStorageOptionsChanged", "purge", ZqKeyValueList());
  EXPECT_EQ(Data(Run("GetPurgeStorageOptions")), ZqKeyValueList());
  // The second member tells whether the purge worker must be running once the options are set:
  // either option alone is enough to start it, and no option stops it.
  struct Case {
    ZqKeyValueList options;
    bool purging;
  };
  // The cases run in this order against one store and show that setting replaces the options as a
  // whole: the second gives only an age of 72, and the storage value 1 of the first must not
  // remain.
  const Case cases[] = {{ZqKeyValueList{{"onAvailableStorage", 1}, {"onRecordingAge", 48}}, true},
                        {ZqKeyValueList("onRecordingAge", ZqValue(72)), true},
                        {ZqKeyValueList("onAvailableStorage", ZqValue(2)), true},
                        {ZqKeyValueList(), false}};
  for (const Case& c : cases) {
    const ZqKeyValueList set = Data(Run("SetPurgeStorageOptions", c.options));
    EXPECT_EQ(set, c.options) << apitest::JsonText(c.options);
    EXPECT_EQ(Data(Run("GetPurgeStorageOptions")), c.options);
    EXPECT_EQ(purge->IsPurging(), c.purging) << apitest::JsonText(c.options);
  }
  // Puts a known value in place, so the check after the refusals can tell "left as it was" from
  // "cleared".
  Data(Run("SetPurgeStorageOptions", ZqKeyValueList("onRecordingAge", ZqValue(72))));
  // Below the minimum, beyond the controller's 64-bit counts, beyond a 64-bit integer: refused,
  // nothing stored or announced.
  for (const ZqKeyValueList& options :
       {ZqKeyValueList("onRecordingAge", ZqValue(0)), ZqKeyValueList("onAvailableStorage", ZqValue(9e15)),
        ZqKeyValueList("onRecordingAge", ZqValue(3e15)), ZqKeyValueList("onRecordingAge", ZqValue(1e30))}) {
    // Run is used without Data, since Data would throw on the expected refusal and end the test.
    EXPECT_FALSE(Run("SetPurgeStorageOptions", options).Get("ok").GetBoolean()) << apitest::JsonText(options);
  }
  EXPECT_EQ(Data(Run("GetPurgeStorageOptions")), ZqKeyValueList("onRecordingAge", ZqValue(72)));
  const std::vector<ZqKeyValueList> messages = StreamData("purge");
  // Four cases and the later 72 make five; the four refused requests add none. messages[1] is the
  // second case and messages[4] the value set just before the refusals.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1], ZqKeyValueList("onRecordingAge", ZqValue(72)));
  EXPECT_EQ(messages[4], ZqKeyValueList("onRecordingAge", ZqValue(72)));
  // A request without parameters clears both options, so the worker is stopped and nothing is
  // purged on behalf of whatever runs next.
  Data(Run("SetPurgeStorageOptions"));
  EXPECT_FALSE(purge->IsPurging());
  ExpectJudgedWell();
}

TEST_F(StorageApiCommandsTest, AvatarsOfTheLiveArrayAndOfItsRecordingAreOursAndClosestInSize) {
  if (RanInItsChild()) return;
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_PROVIDED(sAvatars, "scripts/make-array-avatars.py did not draw the avatars");
  // Joins the two required parameters with the optional ones of a case. It goes through Data, so
  // an error reply throws, while an empty avatar list is a valid result.
  const auto avatars = [&](const std::string& type, const std::string& identifier, ZqKeyValueList more) {
    ZqKeyValueList parameters{{"identifierType", type}, {"identifier", identifier}};
    for (const auto& pair : more) parameters.Add(pair);
    return Data(Run("GetArrayAvatars", parameters)).Get("avatars").GetValueList();
  };
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  // The expectation is the Base64 text of the drawn file itself, so the API has to hand out its
  // bytes unchanged; a picture that was scaled or encoded anew would not match.
  const auto picture = [&](const char* name) {
    return ZqCryptoUtils::Base64Encode(ZqTestTempFolder::ReadFile(folder / name));
  };
  struct Case {
    ZqKeyValueList more;
    const char* file;
  };
  // The first case fixes the defaults, front and 128. A size of 1000 gets the 256 picture, as the
  // closest one is delivered without scaling, and "icon" yields 32x32 although 128 is the default
  // target.
  const Case cases[] = {{ZqKeyValueList(), "VRC-Spiral64-front-128x128.png"},
                        {ZqKeyValueList("targetSizeInPixels", ZqValue(64)), "VRC-Spiral64-front-64x64.png"},
                        {ZqKeyValueList("targetSizeInPixels", ZqValue(1000)), "VRC-Spiral64-front-256x256.png"},
                        {ZqKeyValueList("arrayOrientation", ZqValue("back")), "VRC-Spiral64-back-128x128.png"},
                        {ZqKeyValueList("arrayOrientation", ZqValue("icon")), "VRC-Spiral64-icon-32x32.png"},
                        {ZqKeyValueList("arrayOrientation", ZqValue("front")), "VRC-Spiral64-front-128x128.png"}};
  const std::string serial = "VRC-Spiral64 Simulated";
  for (const Case& c : cases) {
    const ZqValueList live = avatars("sourceIdentifier", mSource, c.more);
    ASSERT_EQ(live.Size(), 1u) << c.file;
    // For a live array the entry also carries the array's serial; the entries for a recording
    // further down hold the picture alone.
    EXPECT_EQ(live[0].GetKeyValueList(), (ZqKeyValueList{{"avatarAsBase64", picture(c.file)}, {"arraySerial", serial}}))
        << c.file;
    EXPECT_TRUE(PngcheckAccepts(picture(c.file))) << c.file;
  }
  // The orientation is one of the three words exactly.
  EXPECT_FALSE(
      Run("GetArrayAvatars",
          ZqKeyValueList{{"identifierType", "sourceIdentifier"}, {"identifier", mSource}, {"arrayOrientation", "Back"}})
          .Get("ok")
          .GetBoolean());

  // A recording of the array, made by its manual recording commands.
  const std::shared_ptr<RecordingManager> manager = mStorage->GetRecordingManager();
  const std::filesystem::path recordings = ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory();
  // Counted beforehand because recordings of other tests may already lie in the shared folder.
  const size_t before = Recordings(recordings).size();
  Data(Run("StartRecording", ZqKeyValueList("sourceIdentifier", ZqValue(mSource))));
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto states = manager->GetRecordingSourceStates();
    // Waits for more than half a second of recorded material, so that the file has content before
    // it is stopped. The list is checked for emptiness first, as the source may not be in it right
    // after the start command.
    return !states.empty() && states[0].recordedLength.GetNanoSeconds() > 500'000'000;
  }));
  Data(Run("StopRecording", ZqKeyValueList("sourceIdentifier", ZqValue(mSource))));
  // The file is awaited and not assumed to be complete when StopRecording has replied.
  ASSERT_TRUE(ZqWaitUntil([&] { return Recordings(recordings).size() == before + 1; }));
  const std::shared_ptr<RecordingArchive> archive = mStorage->GetRecordingArchive();
  ZqSourceFile recorded;
  ASSERT_TRUE(ZqWaitUntil([&] {
    // The archive is asked separately from the folder, since a file on disk need not be listed
    // there yet. Both the path and the unique identifier used below come from its entry.
    for (const ZqSourceFile& file : archive->ListSourceFiles()) {
      const auto files = Recordings(recordings);
      if (std::find(files.begin(), files.end(), std::filesystem::path(file.filePath)) != files.end()) {
        recorded = file;
        return true;
      }
    }
    return false;
  }));
  // A recording can be named by its path or by its unique identifier, and both ways must lead to
  // the same pictures as the live array did. The pair type is written out because a braced list in
  // a range-based for needs elements of a known type.
  for (const auto& [type, identifier] :
       {std::pair<std::string, std::string>{"filePath", recorded.filePath},
        std::pair<std::string, std::string>{"fileUniqueIdentifier", recorded.uniqueIdentifier}}) {
    for (const Case& c : cases) {
      const ZqValueList file = avatars(type, identifier, c.more);
      ASSERT_EQ(file.Size(), 1u) << type << " " << c.file;
      EXPECT_EQ(file[0].GetKeyValueList(), ZqKeyValueList("avatarAsBase64", ZqValue(picture(c.file))))
          << type << " " << c.file;
    }
  }

  // Nothing matches: no avatars; a path the archive does not hold: its error.
  for (const char* type : {"sourceIdentifier", "fileUniqueIdentifier", "arrayIdentifier"}) {
    // An identifier that matches nothing is a successful reply with an empty list, so these go
    // through Data; the path below is different and is refused.
    EXPECT_TRUE(avatars(type, "nothing-of-that-name", ZqKeyValueList()).Size() == 0) << type;
  }
  // This file exists on a usual Linux system, so the refusal comes from the archive not holding it
  // and not from a missing file.
  EXPECT_FALSE(Run("GetArrayAvatars", ZqKeyValueList{{"identifierType", "filePath"}, {"identifier", "/etc/passwd"}})
                   .Get("ok")
                   .GetBoolean());
  // "serial" is not among the identifier types that the request schema lists.
  EXPECT_FALSE(
      Run("GetArrayAvatars", ZqKeyValueList{{"identifierType", "serial"}, {"identifier", "x"}}).Get("ok").GetBoolean());
  ExpectJudgedWell();
}

TEST(StorageApiRegistrationTest, EmptyManagersAreRefusedBeforeAnythingIsRegistered) {
  // Built by hand, without an engine or module, and shared by the refused registrations below, so
  // that one look at its lists at the end covers them together.
  Api::ExternalApi api(Api::AccessLevel::Extended, "Storage tests", "", "stream", 4);
  const Api::CommandCategory category("Storage");
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { Api::ScheduledRecordingApi::RegisterCommands(category, api, nullptr); }),
      "ScheduledRecordingManager is nullptr");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { Api::PurgeStorageApi::RegisterCommands(category, api, nullptr); }),
            "PurgeStorageCommandConfig: PurgeStorageController is nullptr");
  // Here the constructor itself refuses the null manager, so no API object is involved.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { RecordingSlicingCommandConfig config(nullptr); }),
            "RecordingSlicingCommandConfig: RecordingSlicingManager is nullptr");
  // The cast gives the null pointer the type StorageModule*, which settles the overload. Unlike
  // its neighbours this one throws a runtime_error, and the helper is told to expect that type.
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { RecordingApi::RegisterCommands(category, api, static_cast<StorageModule*>(nullptr)); }),
            "RecordingApi::RegisterCommands storage module is nullptr");
  // A module that no engine has installed: a valid pointer without managers behind it. In the
  // first use the null discovery is what must be refused; the lookups at the end depend on the
  // missing storage.
  StorageModule notInstalled;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { Api::ZqAvatarApi::RegisterCommands(category, api, &notInstalled, nullptr); }),
            "ZqAvatarApi: StorageModule and ZqSourceDiscovery must not be null");
  // Arguments have to be checked before the first command is registered; a single command left
  // behind by any of the refused calls would show up here.
  EXPECT_TRUE(api.GetCommandList().empty());
  EXPECT_TRUE(api.GetStreamList().empty());
  // A module that holds no storage manager answers with an error, not a lookup of nothing.
  for (const auto& lookup :
       {std::function<void()>([&] {
          AvatarFinder::FindAvatarUsingFilePath("/x.vel", ZqAvatar::Front, {128, 128}, &notInstalled);
        }),
        std::function<void()>([&] {
          AvatarFinder::FindAvatarUsingFileUniqueIdentifier("x", ZqAvatar::Front, {128, 128}, &notInstalled);
        })}) {
    // Both lookups are wrapped in std::function because two lambdas have different types and could
    // not share one initializer list.
    EXPECT_EQ(ZqErrorText<std::runtime_error>(lookup), "Storage is not available");
  }
}

TEST(StorageApiRegistrationTest, AThousandIdentifiersDrawnAtOnceAreNewEachTime) {
  RecordingScheduleMap stored;
  for (int i = 0; i < 1000; ++i) {
    // The draw gets the identifiers already in use but does not store its result. The loop adds it
    // below, so that the next draw has one more to avoid.
    const RecordingScheduleIdentifier identifier = ScheduledRecordingCommandConfig::DrawScheduleIdentifier(stored);
    ASSERT_TRUE(std::regex_match(identifier.value, std::regex("[0-9a-f]{8}"))) << identifier.value;
    ASSERT_EQ(stored.count(identifier), 0u) << identifier.value;
    // An empty schedule will do, since the key is what the next draw is checked against.
    stored[identifier] = RecordingSchedule();
  }
}

TEST(StorageApiRegistrationTest, AConnectedArrayGivesTheAvatarsOfItsDescription) {
  // Comes first so that the resources and avatars written next land in folders of this test. Being
  // declared first it is also destroyed last, after the discovery and drivers are gone.
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  ZQ_REQUIRE_PROVIDED(DrawDemoAvatars(), "scripts/make-array-avatars.py did not draw the avatars");
  const auto driver = std::make_shared<ZqFakeMicrophoneArrayDriver>();
  // The fake driver has to be in place before the discovery is requested in the next statement, so
  // that the discovery works with it and not with the machine's real drivers.
  const ZqScopedMicrophoneArrayDrivers drivers({driver});
  const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
      ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // The discovery has to have asked the driver for one of its own by now; the array is added
  // through that object, so a null here would be dereferenced.
  ASSERT_NE(driver->LastDiscovery(), nullptr);
  driver->LastDiscovery()->Add(std::make_shared<ConnectedDemoArray>("demo-array-1"));
  ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetMicrophoneArrays().size() == 1; }));
  struct Case {
    ZqAvatar::Orientation orientation;
    int size;
    const char* file;
  };
  // 150 gets the 128 picture because it is 22 away from 128 but 106 away from 256. Back at 64
  // still gives 128x128 and icon at 128 gives 32x32: the orientation is settled first, then the
  // closest size within it.
  const Case cases[] = {{ZqAvatar::Front, 128, "VRC-Spiral64-front-128x128.png"},
                        {ZqAvatar::Front, 64, "VRC-Spiral64-front-64x64.png"},
                        {ZqAvatar::Front, 150, "VRC-Spiral64-front-128x128.png"},
                        {ZqAvatar::Back, 64, "VRC-Spiral64-back-128x128.png"},
                        {ZqAvatar::Icon, 128, "VRC-Spiral64-icon-32x32.png"}};
  for (const Case& c : cases) {
    const std::shared_ptr<ZqAvatar> avatar =
        AvatarFinder::FindAvatarUsingConnectedArrays("demo-array-1", c.orientation, {c.size, c.size});
    ASSERT_NE(avatar, nullptr) << c.file;
    // Only the file name is compared, as the folder in front of it differs from run to run.
    EXPECT_EQ(std::filesystem::path(avatar->GetPath()).filename(), c.file);
  }
  // An array that is not connected yields a null pointer, not an exception, so callers have to
  // test the result.
  EXPECT_EQ(AvatarFinder::FindAvatarUsingConnectedArrays("demo-array-2", ZqAvatar::Front, {128, 128}), nullptr);
  // Stopped while the fake driver, its scope and the folders still exist; they go in reverse order
  // when the test ends.
  discovery->StopDiscovery();
}

TEST(StorageApiRegistrationTest, TheAvatarRequestSchemaIsTheDocumentedOne) {
  // Compared as text, so the order of the keys, the defaults front and 128 and the two required
  // names are fixed as well. The std::string has to lead the chain, because two character literals
  // cannot be added with +.
  EXPECT_EQ(apitest::JsonText(Api::ZqAvatarApi::RequestSchema()),
            std::string("{\"$schema\":\"") + kMetaSchema +
                "\",\"properties\":{\"arrayOrientation\":{\"default\":\"front\",\"enum\":[\"front\",\"back\",\"icon\"],"
                "\"type\":\"string\"},\"identifier\":{\"type\":\"string\"},\"identifierType\":{\"enum\":["
                "\"sourceIdentifier\",\"arrayIdentifier\",\"fileUniqueIdentifier\",\"filePath\"],\"type\":\"string\"},"
                "\"targetSizeInPixels\":{\"default\":128,\"type\":\"number\"}},\"required\":[\"identifier\","
                "\"identifierType\"],\"type\":\"object\"}");
}

}  // namespace

TEST_F(StorageApiCommandsTest, PreBuffersRecordingStatesAndDiskSpaceAreAnnouncedUntilTheirStreamsStop) {
  if (RanInItsChild()) return;
  const ZqKeyValueList source("sourceIdentifier", ZqValue(mSource));
  // One list serves as the request and as the expected reply, because the command answers with the
  // source and size it was given.
  const auto buffer = [&](int seconds) {
    return ZqKeyValueList{{"sourceIdentifier", mSource}, {"bufferSizeInSeconds", seconds}};
  };
  Subscribe("RecordingBufferChanged", "buffer", source);
  Subscribe("RecordingSourceStateChanged", "states", ZqKeyValueList());
  Subscribe("DiskSpaceChanged", "space", ZqKeyValueList());
  Subscribe("OnDiskStatus", "status", ZqKeyValueList());
  Subscribe("OnConnectedDisksChanged", "disks", ZqKeyValueList());

  // Pre-buffers of the live array: up to 10 s, each change announced; 11 s are refused.
  EXPECT_EQ(Data(Run("SetRecordingBuffer", buffer(5))), buffer(5));
  EXPECT_EQ(Data(Run("GetRecordingBuffer", source)).Get("bufferSizeInSeconds").GetDouble(), 5.0);
  EXPECT_EQ(Data(Run("SetRecordingBuffer", buffer(10))), buffer(10));
  const ZqKeyValueList refused = Run("SetRecordingBuffer", buffer(11));
  EXPECT_EQ(refused.Get("error").GetString(),
            "Error running command SetRecordingBuffer: RecordingManager::SetRecordingPreBufferLength: Pre-buffer size "
            "has a max size of 10 seconds.");
  // The refused 11 must leave the previous 10 in force; it is neither cut down to the maximum nor
  // set back to zero.
  EXPECT_EQ(Data(Run("GetRecordingBuffer", source)).Get("bufferSizeInSeconds").GetDouble(), 10.0);
  EXPECT_EQ(Data(Run("SetRecordingBuffer", buffer(0))), buffer(0));
  std::vector<double> announced;
  for (const ZqKeyValueList& message : StreamData("buffer")) {
    EXPECT_EQ(message.Get("sourceIdentifier").GetString(), mSource);
    announced.push_back(message.Get("bufferSizeInSeconds").GetDouble());
  }
  // One message for each accepted change, in order. The refused 11 and the reads in between are
  // missing from it, as they change nothing.
  EXPECT_EQ(announced, (std::vector<double>{5, 10, 0}));

  // A recording of the array: its states, then the disk space and status once it stopped.
  const auto recordingState = [&](const std::string& state) {
    // Searches all messages so far and not just the latest, so a state is found even if another
    // message followed it before the next poll.
    for (const ZqKeyValueList& message : StreamData("states")) {
      for (const ZqValue& entry : message.Get("recordingSources").GetValueList()) {
        const ZqKeyValueList& sourceState = entry.GetKeyValueList();
        if (sourceState.Get("sourceIdentifier").GetString() == mSource &&
            sourceState.Get("recordingState").GetString() == state) {
          return true;
        }
      }
    }
    return false;
  };
  const std::filesystem::path recordings = ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory();
  // The paths are kept, not just their number, because the new recording is found further down as
  // the one file that is not in this list.
  const std::vector<std::filesystem::path> before = Recordings(recordings);
  // Subscribing alone sends no disk space message, so those seen later stem from the recording.
  EXPECT_TRUE(StreamData("space").empty());
  Data(Run("StartRecording", source));
  ASSERT_TRUE(ZqWaitUntil([&] { return recordingState("Recording"); }));
  // Half a second of it, as the command reports.
  ASSERT_TRUE(ZqWaitUntil([&] {
    const ZqValueList states = Data(Run("GetRecordingSourceStates")).Get("recordingSources").GetValueList();
    return states.Size() == 1 && states[0].GetKeyValueList().Get("recordedLengthInSeconds").GetDouble() > 0.5;
  }));
  // Taken before the stop command: counted afterwards, the message sent for the stop might already
  // be included, and the wait below would look for one that does not come.
  const size_t statesWhileRecording = StreamData("states").size();
  Data(Run("StopRecording", source));
  ASSERT_TRUE(ZqWaitUntil([&] { return StreamData("states").size() > statesWhileRecording; }));
  ASSERT_TRUE(ZqWaitUntil([&] { return !StreamData("space").empty() && !StreamData("status").empty(); }));
  const ZqKeyValueList space = StreamData("space").back();
  // The three figures must agree within one message: used is what remains of the total after the
  // free bytes.
  EXPECT_EQ(space.Get("bytesTotal").GetInt(), space.Get("bytesUsed").GetInt() + space.Get("bytesFree").GetInt());
  EXPECT_EQ(StreamData("status").back(), Data(Run("GetDiskStatus")));
  // With nothing recording the key stays and its list is empty.
  EXPECT_EQ(Data(Run("GetRecordingSourceStates")), ZqKeyValueList("recordingSources", ZqValue(ZqValueList())));

  // The recording is listed with its source and deleted through the command.
  ASSERT_TRUE(ZqWaitUntil([&] { return Recordings(recordings).size() == before.size() + 1; }));
  std::filesystem::path recorded;
  // Exactly one file has been added by now, so the one missing from the earlier list is this
  // test's recording.
  for (const std::filesystem::path& file : Recordings(recordings)) {
    if (std::find(before.begin(), before.end(), file) == before.end()) recorded = file;
  }
  ZqKeyValueList listed;
  ASSERT_TRUE(ZqWaitUntil([&] {
    // Polled, since the command may list the file later than the folder shows it. The match goes
    // by file name, without the folder.
    const ZqKeyValueList recordingsReply = Data(Run("ListRecordings"));
    for (const ZqValue& entry : recordingsReply.Get("recordings").GetValueList()) {
      if (entry.GetKeyValueList().Get("filename").GetString() == recorded.filename().string()) {
        listed = entry.GetKeyValueList();
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(listed.Get("type").GetString(), "arrayRecording");
  EXPECT_FALSE(listed.Get("sourceIdentifier").GetString().empty());
  EXPECT_LT(listed.Get("start").GetInt(), listed.Get("end").GetInt());
  // The ".." leads out of the recordings folder. The request has to be refused, and the following
  // check makes sure that the real recording is untouched.
  const ZqKeyValueList outside =
      Run("DeleteRecordingFile", ZqKeyValueList("path", (recordings / ".." / "x.vel").string()));
  EXPECT_FALSE(outside.Get("ok").GetBoolean());
  EXPECT_TRUE(std::filesystem::exists(recorded));
  EXPECT_EQ(Data(Run("DeleteRecordingFile", ZqKeyValueList("path", recorded.string()))), ZqKeyValueList());
  // The file is gone as soon as the command has replied; no waiting is needed here.
  EXPECT_FALSE(std::filesystem::exists(recorded));

  // Stopped streams send nothing more; the connected-disks stream never sent anything here.
  for (const char* id : {"buffer", "states", "space", "status", "disks"}) {
    Data(Run("StopStream", ZqKeyValueList("streamId", ZqValue(id))));
  }
  // Two real changes after the stop. Had the stream gone on, they would raise the count from three
  // to five.
  Data(Run("SetRecordingBuffer", buffer(2)));
  Data(Run("SetRecordingBuffer", buffer(0)));
  EXPECT_EQ(StreamData("buffer").size(), 3u);
  EXPECT_TRUE(StreamData("disks").empty());
  ExpectJudgedWell();
}

TEST(RecordingStateLists, DiskSpaceIsSummedOverThePartitionsAndTheRateOnlyWhenKnown) {
  ZqDiskSpaceInfo two;
  // The numbers are total, then free: /a has 100 - 30 = 70 used and /b has 50 - 20 = 30, which
  // sums to 150 in total, 100 used and 50 free.
  two.partitions = {{"/a", 100, 30}, {"/b", 50, 20}};
  two.averageDataRate = 1.5;
  EXPECT_EQ(apitest::JsonText(DiskSpaceInfoAsList(two)),
            "{\"bytesTotal\":150,\"bytesUsed\":100,\"bytesFree\":50,\"paths\":{\"/a\":{\"bytesUsed\":70,\"bytesTotal\":"
            "100},\"/b\":{\"bytesUsed\":30,\"bytesTotal\":50}},\"dataRateInBytesPerSecond\":1.5}");
  // A rate of zero and one that is not a number both count as unknown, and the key is left out.
  // NaN could not be written in JSON anyway.
  for (const double rate : {0.0, std::nan("")}) {
    ZqDiskSpaceInfo none;
    none.averageDataRate = rate;
    EXPECT_EQ(apitest::JsonText(DiskSpaceInfoAsList(none)),
              "{\"bytesTotal\":0,\"bytesUsed\":0,\"bytesFree\":0,\"paths\":{}}");
  }
  ZqDiskSpaceInfo twice;
  // The paths become keys of one list, so a partition named twice is an error; it is neither
  // merged nor added up twice.
  twice.partitions = {{"/a", 1, 1}, {"/a", 1, 1}};
  EXPECT_THROW(DiskSpaceInfoAsList(twice), std::exception);
}

TEST(RecordingStateLists, TypesStatusesAndTriggersHaveTheirTexts) {
  // 0 and 9 lie just outside the named values 1 to 8 and must fall back to the text that 7 also
  // has, without an exception.
  const std::pair<int, const char*> types[] = {
      {1, "arrayRecording"},      {2, "arrayRecordingAudioOnly"}, {3, "omniAudioRecording"},  {4, "cameraRecording"},
      {5, "otherVideoFile"},      {6, "otherAudioFile"},          {7, "brokenOrUnknownFile"}, {8, "encryptedFile"},
      {0, "brokenOrUnknownFile"}, {9, "brokenOrUnknownFile"}};
  for (const auto& [value, text] : types) {
    EXPECT_EQ(ListRecordingsCommandConfig::SourceTypeToString(static_cast<ZqSourceType>(value)), text) << value;
  }
  // Two codes, 1 and 3, share the text "invalid". Codes beyond the known ones, tried above with 5
  // and below with -1, give "unknown".
  const std::pair<int, const char*> statuses[] = {{0, "none"}, {1, "invalid"}, {2, "disconnected"}, {3, "invalid"},
                                                  {4, "full"}, {5, "unknown"}, {-1, "unknown"}};
  for (const auto& [code, text] : statuses) {
    StorageStatus status;
    status.diskStatus = static_cast<StorageStatus::DiskStatus>(code);
    EXPECT_EQ(RecordingEventCommandConfig::DiskStatusText(status), text) << code;
  }
  RecordingSourceState state;
  state.sourceIdentifier = "s";
  state.recordingState = StorageRecordingStatus::Recording();
  // 1,500,000,000 nanoseconds are written as 1.5 seconds. The segment length is not set here and
  // appears as 0, so that key is present even without a value.
  state.recordedLength = ZqTimeInterval(1'500'000'000LL);
  state.triggerStates = {{TriggerType::Detection, TriggerIdentifier("d1"), true}};
  EXPECT_EQ(apitest::JsonText(RecordingSourceStatesAsList({state})),
            "{\"recordingSources\":[{\"sourceIdentifier\":\"s\",\"recordingState\":\"Recording\","
            "\"recordedLengthInSeconds\":1.5,\"segmentLengthInSeconds\":0,\"triggerStates\":[{\"type\":\"detection\","
            "\"identifier\":\"d1\",\"isActive\":true}]}]}");
  EXPECT_EQ(apitest::JsonText(RecordingSourceStatesAsList({})), "{\"recordingSources\":[]}");
  // Unlike the source types and disk statuses above, a trigger type without a text has no
  // fallback: writing it throws, and the value appears in the message.
  state.triggerStates = {{static_cast<TriggerType>(7), TriggerIdentifier("x"), false}};
  // Written as try and catch because the text of the exception is checked too. ADD_FAILURE is
  // reached only when nothing was thrown; without it the test would pass unnoticed.
  try {
    RecordingSourceStatesAsList({state});
    ADD_FAILURE() << "a trigger type of 7 was written";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No valid serialization for trigger type with value 7");
  }
}

}  // namespace storage_api_commands_test
