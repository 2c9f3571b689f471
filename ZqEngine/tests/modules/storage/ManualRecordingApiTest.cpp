// "StartRecording" and "StopRecording" on the recording manager, with the demo simulated array
// published as a live source, recording into a folder of the test.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/PersistedRecordingStates.h>
#include <core/storage/recording/RecordingPreBufferStore.h>
#include <modules/storage/ManualRecordingApi.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "modules/storage/DemoRecordingManagerFixture.h"
#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace manual_recording_api_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;

// Checks manual recording from the request to the file: a command goes through the client API to
// the manager, demo blocks are published meanwhile, and the closed file is compared with what was
// published. Each request built here carries the id 12, which the reply must echo, and an extra
// argument, "other", which must not make it fail. The fixture leaves the manager unstarted, as
// some tests need to act before Start or without it.
ZqKeyValueList Command(const std::string& name, const std::string& source) {
  return ZqKeyValueList{{"command", name}, {"id", 12}, {"sourceIdentifier", source}, {"other", true}};
}

class ManualRecordingApiTest : public apitest::DemoRecordingManagerFixture {
 protected:
  void SetUp() override {
    DemoRecordingManagerFixture::SetUp();
    if (IsSkipped()) return;
    ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), mApi, mManager, mLive);
  }
  ZqKeyValueList Run(const std::string& name, const std::string& source) { return mReplies.Run(Command(name, source)); }
};

TEST_F(ManualRecordingApiTest, StartAndStopGiveAReadableRecordingThatBeginsWithThePreBuffer) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  // Stored before Start so that it is in place when the manager begins to buffer. It covers 10
  // seconds and only 7 are published before the command, so even the first block must still be
  // held when recording starts.
  StoreRecordingPreBufferForSource("demo-array", ZqTimeInterval::Seconds(10.0));
  mManager->Start(mLive);
  std::vector<BlockIdentifier> published = mDemo->PublishUntil(7.0);

  const ZqKeyValueList started = Run("StartRecording", "demo-array");
  ASSERT_TRUE(started.Get("ok").GetBoolean()) << started.Get("error").GetString();
  EXPECT_EQ(started.Get("id").GetInt(), 12);
  EXPECT_EQ(started.Get("data").GetKeyValueList(), ZqKeyValueList("sourceIdentifier", ZqValue("demo-array")));
  // The reply to the start is not taken as proof that recording is under way; the state is awaited
  // before more blocks are published.
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  // Returns just the blocks added by this call, from 7.0 to 15.0, so they are appended to the
  // earlier ones to give the full expected list.
  const auto later = mDemo->PublishUntil(15.0);
  published.insert(published.end(), later.begin(), later.end());

  const ZqKeyValueList stopped = Run("StopRecording", "demo-array");
  ASSERT_TRUE(stopped.Get("ok").GetBoolean()) << stopped.Get("error").GetString();
  EXPECT_EQ(stopped.Get("command").GetString(), "StopRecording");
  EXPECT_EQ(stopped.Get("data").GetKeyValueList(), ZqKeyValueList("sourceIdentifier", ZqValue("demo-array")));
  // The reply comes after the stop: the recording is closed by then.
  EXPECT_FALSE(mManager->IsSourceRecording("demo-array"));
  // The path arrives through the closing callback, which is awaited separately from the reply.
  ASSERT_TRUE(ZqWaitUntil([&] { return Paths().size() == 1; }));
  // The comparison is element by element, so the expected list is put in the order of the file.
  // Equality then means that no block is lost or doubled, also where the pre-buffer meets the live
  // blocks at 7.0.
  std::sort(published.begin(), published.end(), BlockIdentifierOrder());
  EXPECT_EQ(rectest::ReadIdentifiers(Paths()[0]), published);
  const auto result = rectest::RunChecker(Paths()[0], "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Another thread (the archive's, which keeps the recordings being written out of its passes) asks
// for the active recordings while the window quits: answered while the manager stops, empty once
// its tasks go, and after the stop too.
TEST_F(ManualRecordingApiTest, TheActiveRecordingsAskedByAnotherThreadWhileTheManagerStopsAreAnsweredOrEmpty) {
  mManager->Start(mLive);
  (void)mDemo->PublishUntil(2.0);
  const ZqKeyValueList started = Run("StartRecording", "demo-array");
  ASSERT_TRUE(started.Get("ok").GetBoolean()) << started.Get("error").GetString();
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  (void)mDemo->PublishUntil(4.0);
  // Both are shared between the two threads without a lock, hence atomic.
  std::atomic<bool> stopped{false};
  std::atomic<int> asked{0};
  std::thread archive([&] {
    while (!stopped) {
      (void)mManager->GetActiveRecordings();
      (void)mManager->GetRecordingSourceStates();
      ++asked;
    }
  });
  // Makes sure that one round of questions was answered before the stop begins; otherwise Stop
  // could be over before the thread first ran. EXPECT rather than ASSERT matters here: an early
  // return would destroy a thread not yet joined, which ends the process.
  EXPECT_TRUE(ZqWaitUntil([&] { return asked > 0; }));
  mManager->Stop();
  // Set only after Stop has returned, so that the questions go on through the whole shutdown.
  stopped = true;
  archive.join();
  EXPECT_TRUE(mManager->GetActiveRecordings().empty());
  EXPECT_TRUE(mManager->GetRecordingSourceStates().empty());
  // No StopRecording was sent, so it is the manager's own stop that has to close the file.
  EXPECT_TRUE(ZqWaitUntil([&] { return Paths().size() == 1; })) << "the recording was closed whole";
}

TEST_F(ManualRecordingApiTest, WithoutAManualRecordingManagerBothCommandsFail) {
  // The manager exists but was not started, and until then it has no manual recording manager to
  // offer.
  for (const char* name : {"StartRecording", "StopRecording"}) {
    const ZqKeyValueList reply = Run(name, "demo-array");
    EXPECT_FALSE(reply.Get("ok").GetBoolean());
    EXPECT_EQ(reply.Get("error").GetString(),
              std::string("Error running command ") + name + ": ManualRecordingManager is not available");
  }
  // The commands must fail after a stop as well as before a start; only the flag is checked here,
  // not the text.
  mManager->Start(mLive);
  mManager->Stop();
  EXPECT_FALSE(Run("StartRecording", "").Get("ok").GetBoolean());
}

TEST_F(ManualRecordingApiTest, RegistrationAndRequestsAreChecked) {
  mManager->Start(mLive);
  // A second registration is refused at the first name.
  EXPECT_THROW(ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), mApi, mManager, mLive),
               std::runtime_error);
  EXPECT_THROW(ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), mApi, nullptr, mLive),
               std::runtime_error);
  const ZqKeyValueList schema = ManualRecordingApi::CommandSchema();
  EXPECT_EQ(schema.Get("$schema").GetString(), "http://json-schema.org/schema#");
  // Built by hand because Command() always fills in the source. The request is turned down by the
  // schema check, with a message that names the missing argument.
  const ZqKeyValueList missing{{"command", "StartRecording"}};
  EXPECT_EQ(mReplies.Run(missing).Get("error").GetString(),
            "Json schema validation failed\nMissing argument(s): 'sourceIdentifier'.\n");
  // A client below level 100 may not record.
  for (const Api::AccessLevel level : {Api::AccessLevel::ReadOnly, Api::AccessLevel::Admin}) {
    // Each level gets a client of its own, since the names are already taken on mApi and that one
    // has a sufficient level. Registering works at a low level too; the refusal comes when a
    // command is run.
    Api::ExternalApi client(level, "Storage tests", "", "stream", 4);
    ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), client, mManager, mLive);
    apitest::ApiMessageRecorder replies(client);
    for (const char* name : {"StartRecording", "StopRecording"}) {
      EXPECT_EQ(replies.Run(Command(name, "demo-array")).Get("error").GetString(),
                std::string("Too low access level to run the command: ") + name);
    }
  }
  // None of the refused requests may leave a source persisted as recording.
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
}

}  // namespace

}  // namespace manual_recording_api_test
