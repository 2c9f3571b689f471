/*
 * Follows the user environment's values from being set, through the preferences file, to the next
 * start and into recordings. A UserEnvironment reads the file when it is constructed and stores it
 * when a value changes, so a second object in the same test stands for the next start of the
 * program. PlayedFile adds a session in which selecting the file resource puts the recording's
 * values in place of the user's, in memory alone. The last tests damage the file, leave a
 * half-written one behind and fill the disk, and check which values survive. Every test redirects
 * the folders first, because the path of the file depends on them.
 */
#include <core/session/UserEnvironment.h>

#include "SessionTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/io/ZqFileIoStream.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace user_environment_test {

namespace {

// Reads the file itself and not an environment's memory, so it shows what was really stored.
ZqKeyValueList ReadPreferences() {
  return ZqKeyValueBinaryStore().Load(
      std::make_shared<ZqFileIoStream>(UserEnvironment::PreferencesFile(), ZqStream::Read));
}

// A played recording: a camera group, and the environment it was recorded in.
class RecordedCamera : public FakeStreamGroupSource {
 public:
  explicit RecordedCamera(ZqKeyValueList environment) : FakeStreamGroupSource("recorded"), mEnvironment(environment) {
    auto group = std::make_shared<FakeInputStreamGroup>(GroupOfType("ExternalVideoFeed"));
    group->SetGroupIndex(0);
    group->AddStream("VideoStream");
    AddInputStreamGroup(group);
  }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    ZqKeyValueList attributes = GroupOfType("Fake");
    // An empty environment leaves the attribute out altogether, which is how a recording without
    // values is made here.
    if (mEnvironment.Size() > 0) attributes.Add({UserEnvironment::kRecordingAttribute, mEnvironment});
    return attributes;
  }

 private:
  ZqKeyValueList mEnvironment;
};

// A session with the signal path, a played file (a recording of the given environment) and the
// environment, set up.
struct PlayedFile {
  explicit PlayedFile(ZqKeyValueList recorded) {
    signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
    // The fake answers to the file resource's own key, so selecting it counts as playing a file.
    file = std::make_shared<session_test::FakeSelectableSource>(
        FileSessionResource::kResourceKey,
        StreamDataSynchronizer::Create({std::make_shared<RecordedCamera>(std::move(recorded))}));
    signalPath->AddResource(file);
    // The session is all that the environment is handed, so the signal path resource has to be in
    // it before SetupForSession.
    session->AddSessionResource(signalPath);
    session->AddSessionResource(environment);
    environment->SetupForSession(*session);
    // Connected last, so the list holds what is announced after the setup.
    connection = ZqScopedConnection::Create(environment->GetEnvironmentValuesChangedSignal().connect(
        [this](ZqKeyValueList values) { announced.push_back(std::move(values)); }));
  }
  ~PlayedFile() {
    // Ended before the signal path resource, whose own end deselects the file.
    environment->SessionWillTerminate();
    signalPath->SessionWillTerminate();
  }
  void Select(const std::string& key) {
    // The star builds no graph and makes the resource's first source the main one, here the
    // recording. The values arrive through what the command sets off, not through a call to the
    // environment.
    signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", key}, {"streamGroupSourceIdentifier", "*"}});
  }

  session_test::SignalPathRig rig;
  // Stands between the rig and the environment on purpose: members are initialised in this order,
  // and the old file has to be gone before the environment reads it.
  session_test::FreshUserEnvironmentFile freshFile;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<session_test::FakeSelectableSource> file;
  std::shared_ptr<UserEnvironment> environment = std::make_shared<UserEnvironment>(nullptr);
  std::vector<ZqKeyValueList> announced;
  ZqScopedConnection connection;
};

TEST(UserEnvironmentTest, AnnouncesEveryValueOnlyWhenOneChanges) {
  ZqScopedXdgFolders folders;  // the preferences file is this test's own
  UserEnvironment environment(nullptr);
  std::vector<ZqKeyValueList> announced;
  auto connection = environment.GetEnvironmentValuesChangedSignal().connect(
      [&](ZqKeyValueList values) { announced.push_back(std::move(values)); });
  struct Case {
    const char* key;
    ZqValue value;
    // The running total after the step, not the number of announcements the step makes.
    size_t announcements;
  };
  // The totals go 1, 1, 2, 3: the repeated 20.0 adds nothing, a new key and a changed value add
  // one each.
  const Case cases[] = {
      {"OutsideTemperatureDuringRecording", ZqValue(20.0), 1},
      {"OutsideTemperatureDuringRecording", ZqValue(20.0), 1},  // equal: nothing
      {"TargetDistanceFromArray", ZqValue(4.0), 2},
      {"OutsideTemperatureDuringRecording", ZqValue(21.5), 3},
  };
  for (const Case& c : cases) {
    environment.SetEnvironmentValue(c.key, c.value);
    EXPECT_EQ(announced.size(), c.announcements) << c.key;
  }
  // Three changes but two keys, since 21.5 took the place of 20.0.
  EXPECT_EQ(announced.back().Size(), 2u) << "the whole environment";
  EXPECT_EQ(announced.back().Get("OutsideTemperatureDuringRecording").GetDouble(), 21.5);
  EXPECT_EQ(environment.GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 4.0);
}

TEST(UserEnvironmentTest, AMissingValueIsRefusedWithItsKey) {
  ZqScopedXdgFolders folders;  // the preferences file is this test's own
  const UserEnvironment environment(nullptr);
  // Looking up a key that was not set throws and does not yield an empty value, so a caller has to
  // expect the exception.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { environment.GetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame"); }),
            "UserEnvironment::GetEnvironmentValue does not contain parameter with value "
            "TargetDistanceIsUsedForDelayingVideoFrame");
}

TEST(UserEnvironmentTest, TheUsersValuesAreSavedAndReadBack) {
  ZqScopedXdgFolders folders;  // the preferences file is this test's own
  {
    UserEnvironment environment(nullptr);
    environment.SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(20.0));
    environment.SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(true));
    // Another kind replaces the value.
    environment.SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(false));
  }
  const ZqKeyValueList saved{{"OutsideTemperatureDuringRecording", ZqValue(false)},
                             {"TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(true)}};
  // Three calls leave two entries: the number 20.0 was replaced by false under the same key.
  EXPECT_EQ(ReadPreferences(), saved);
  std::vector<ZqKeyValueList> announced;
  // Constructed after the first environment is gone, so the value it returns can come from the
  // file alone.
  UserEnvironment again(nullptr);
  EXPECT_EQ(again.GetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame"), ZqValue(true));
  // An equal value writes nothing.
  std::filesystem::remove(UserEnvironment::PreferencesFile());
  again.SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(true));
  // The file was removed beforehand and a store would have created it again, so its absence shows
  // that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(UserEnvironment::PreferencesFile()));
}

TEST(UserEnvironmentTest, AddsItsValuesToNewRecordings) {
  ZqScopedXdgFolders folders;  // the preferences file is this test's own
  UserEnvironment environment(nullptr);
  environment.SetEnvironmentValue("TargetDistanceFromArray", ZqValue(4.0));
  ZqKeyValueList attributes{{"UserSetEnvironment", ZqValue("old")}, {"Type", ZqValue("File")}};
  environment.AddRecordingAttributes(attributes);
  // The entry already under the environment's key is replaced, even though it was a string, and
  // the other attributes stay.
  EXPECT_EQ(attributes, (ZqKeyValueList{{"UserSetEnvironment", ZqKeyValueList{{"TargetDistanceFromArray", 4.0}}},
                                        {"Type", ZqValue("File")}}));
}

TEST(UserEnvironmentTest, APlayedRecordingBringsItsOwnValuesWhichStayInMemory) {
  ZqScopedXdgFolders folders;  // nothing lands in the user's folders
  const ZqKeyValueList recorded{{"OutsideTemperatureDuringRecording", ZqValue(31.0)},
                                {"TargetDistanceFromArray", ZqValue(2.5)}};
  PlayedFile played(recorded);
  const ZqKeyValueList users{{"OutsideTemperatureDuringRecording", ZqValue(18.0)}};
  // Set before playback starts, so it goes to the file; the recording has 31.0 under the same key.
  played.environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(18.0));
  played.Select(FileSessionResource::kResourceKey);
  // The recording's values replace the whole environment and are not merged into it.
  EXPECT_EQ(played.announced.back(), recorded);
  EXPECT_EQ(played.environment->GetEnvironmentValue("TargetDistanceFromArray"), ZqValue(2.5));
  // Changed while playing: announced, not saved.
  played.environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(3.0));
  EXPECT_EQ(played.announced.back().Get("TargetDistanceFromArray"), ZqValue(3.0));
  // The file still holds the single 18.0: neither the recording's two values nor the 3.0 set
  // during playback got there.
  EXPECT_EQ(ReadPreferences(), users);
  // Back to no source: the user's values again.
  played.Select(SignalPathSessionResource::kSourceNone);
  // The distance is gone again as well, because the user's list never had one.
  EXPECT_EQ(played.announced.back(), users);
}

TEST(UserEnvironmentTest, WithoutAPreferencesFileLeavingPlaybackKeepsTheRecordingsValues) {
  ZqScopedXdgFolders folders;  // nothing lands in the user's folders
  const ZqKeyValueList recorded{{"OutsideTemperatureDuringRecording", ZqValue(31.0)}};
  {
    // No value is set before playback, so there is no file to go back to on leaving. The block
    // ends this rig before the next one is made.
    PlayedFile played(recorded);
    played.Select(FileSessionResource::kResourceKey);
    played.Select(SignalPathSessionResource::kSourceNone);
    EXPECT_EQ(played.announced.back(), recorded);
  }
  // A recording without values leaves them as they are.
  PlayedFile bare{ZqKeyValueList()};
  // Set before the selection, so it would be lost if a recording without values emptied the
  // environment.
  bare.environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(1.0));
  bare.Select(FileSessionResource::kResourceKey);
  EXPECT_EQ(bare.environment->GetEnvironmentValue("TargetDistanceFromArray"), ZqValue(1.0));
}

TEST(UserEnvironmentTest, ADamagedFileIsLoggedAndSetAsideAndTheValuesStay) {
  ZqScopedXdgFolders folders;
  std::string whole;
  {
    UserEnvironment environment(nullptr);
    environment.SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(31.0));
    environment.SetEnvironmentValue("TargetDistanceFromArray", ZqValue(12.0));
    // The bytes of a good file, from which the case below cuts its half.
    whole = ZqTestTempFolder::ReadFile(UserEnvironment::PreferencesFile());
  }
  struct Case {
    const char* name;
    std::string content;
  };
  // The first case is a file of zero bytes, which counts as damaged, unlike a file that does not
  // exist.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"not a value list", "\xff\xfe this is no key-value list"},
  };
  const std::filesystem::path file = UserEnvironment::PreferencesFile();
  const std::filesystem::path aside = file.string() + ".damaged";
  for (const Case& c : cases) {
    ZqTestTempFolder::WriteFile(file, c.content);
    // Started before the environment, since the file is read, and the message logged, in the
    // constructor.
    ZqLogCapture log;
    UserEnvironment environment(nullptr);
    // Nothing is taken over from a damaged file, not even the half that was still whole; the
    // environment starts empty.
    EXPECT_THROW(environment.GetEnvironmentValue("OutsideTemperatureDuringRecording"), std::invalid_argument) << c.name;
    EXPECT_EQ(log.Count("moved the damaged file " + file.string() + " aside to " + aside.string()), 1u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    EXPECT_EQ(ZqTestTempFolder::ReadFile(aside), c.content) << c.name << ": kept for inspection";
    // The next store writes a whole new file and leaves the damaged one where it is.
    environment.SetEnvironmentValue("TargetDistanceFromArray", ZqValue(3.0));
    // Just the new value: the 31.0 and 12.0 stored at the start do not come back.
    EXPECT_EQ(ReadPreferences(), (ZqKeyValueList{{"TargetDistanceFromArray", ZqValue(3.0)}})) << c.name;
    EXPECT_EQ(ZqTestTempFolder::ReadFile(aside), c.content) << c.name;
    // Lets the next round start without a file set aside, so its checks cannot pass on this
    // round's leftovers.
    std::filesystem::remove(aside);
  }
}

TEST(UserEnvironmentTest, AStoreCutShortLeavesThePreviousValuesAndNoWorkingFile) {
  ZqScopedXdgFolders folders;
  // A store killed halfway left its working file: it is not read, and goes at the next start.
  {
    UserEnvironment environment(nullptr);
    environment.SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(31.0));
  }
  const std::filesystem::path working = UserEnvironment::PreferencesFile().string() + ".new";
  // Placed next to a complete preferences file, under the name a store uses while it writes.
  ZqTestTempFolder::WriteFile(working, "half a store");
  UserEnvironment environment(nullptr);
  EXPECT_EQ(environment.GetEnvironmentValue("OutsideTemperatureDuringRecording"), ZqValue(31.0));
  // Removed by the constructor above; no value was set in between.
  EXPECT_FALSE(std::filesystem::exists(working));

  // A store that fails on a full disk leaves the file as the last store wrote it.
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const std::filesystem::path& disk) {
    // Moves the preferences file to the small disk for this block, so the paths asked for below
    // lie there too.
    const ZqScopedEnvironment data("XDG_DATA_HOME", disk.string());
    UserEnvironment full(nullptr);
    full.SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(31.0));
    full.SetEnvironmentValue("TargetDistanceFromArray", ZqValue(12.0));
    // Comes after two stores that succeeded, so there is a complete file for the failing one to
    // endanger.
    ZqFillDisk(disk / "filler");
    // The 20000 characters need room that the full disk no longer has, and the failure reaches the
    // caller as an exception.
    EXPECT_THROW(full.SetEnvironmentValue("Notes", ZqValue(std::string(20000, 'n'))), std::exception);
    // No new environment has been constructed yet, so the failing store has to clear away its own
    // working file.
    EXPECT_FALSE(std::filesystem::exists(UserEnvironment::PreferencesFile().string() + ".new"));
    // Reads the disk afresh, as the next start would; the first environment may still hold other
    // values in memory.
    const UserEnvironment next(nullptr);
    EXPECT_EQ(next.GetEnvironmentValue("OutsideTemperatureDuringRecording"), ZqValue(31.0));
    EXPECT_EQ(next.GetEnvironmentValue("TargetDistanceFromArray"), ZqValue(12.0));
  });
  // Stands outside the lambda because the macro returns from the function it is used in. The
  // checks on the leftover working file have run by then even where no small disk can be had.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace user_environment_test
