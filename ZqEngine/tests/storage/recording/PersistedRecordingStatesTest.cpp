/*
 * Checks how the recording status of each source is kept in the key-value store and read back.
 * Store() and Load() work on one shared list under the key "recordingStates", with a source
 * identifier as key and the status text as value, and GetSourcesInRecordingState() filters that
 * list. Several tests write or read the store directly, to set up content that Store() would not
 * produce or to see the exact stored form. The fixture holds ZqScopedXdgFolders, as the tests that
 * touch the store need one.
 */
#include <core/storage/recording/PersistedRecordingStates.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace persisted_recording_states_test {

namespace {

class PersistedRecordingStatesTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders mFolders;
};

// These texts are also what is stored, so changing one would stop existing entries from matching.
// "Not recording" is the one with a space, and the comparison is case-sensitive.
TEST(StorageRecordingStatusTest, NamedValuesHaveTheSystemTexts) {
  EXPECT_EQ(StorageRecordingStatus::NotRecording().GetRecordingStatus(), "Not recording");
  EXPECT_EQ(StorageRecordingStatus::StartingRecording().GetRecordingStatus(), "StartingRecording");
  EXPECT_EQ(StorageRecordingStatus::Recording().GetRecordingStatus(), "Recording");
  EXPECT_EQ(StorageRecordingStatus::StoppingRecording().GetRecordingStatus(), "StoppingRecording");
  EXPECT_EQ(StorageRecordingStatus::TemporarilyDisabled().GetRecordingStatus(), "TemporarilyDisabled");
  EXPECT_NE(StorageRecordingStatus("recording"), StorageRecordingStatus::Recording());
}

TEST(StorageRecordingStatusTest, KeyValueFormKeepsOnlyTheState) {
  const ZqKeyValueList list{{"RecordingState", ZqValue("Recording")}, {"other", ZqValue(3)}};
  EXPECT_EQ(StorageRecordingStatus(list).AsList(), ZqKeyValueList("RecordingState", ZqValue("Recording")));
  // Without the "RecordingState" key there is no status to build, so the constructor throws
  // instead of falling back to NotRecording.
  EXPECT_ANY_THROW(StorageRecordingStatus(ZqKeyValueList("other", ZqValue(1))));
}

// "b" is stored before "a" to show that the result is sorted. "d" counts although it is only
// starting; "e" and "f" do not. "g" has a text that matches no named status, so it is not listed,
// but it is loaded back unchanged.
TEST_F(PersistedRecordingStatesTest, ListsRecordingAndStartingSourcesInIdentifierOrder) {
  struct Case {
    std::string source;
    StorageRecordingStatus status;
  };
  const std::vector<Case> cases = {
      {"b", StorageRecordingStatus::Recording()},         {"a", StorageRecordingStatus::Recording()},
      {"c", StorageRecordingStatus::Recording()},         {"d", StorageRecordingStatus::StartingRecording()},
      {"e", StorageRecordingStatus::StoppingRecording()}, {"f", StorageRecordingStatus::TemporarilyDisabled()},
      {"g", StorageRecordingStatus("recording")},         {"h", StorageRecordingStatus::NotRecording()},
  };
  for (const auto& row : cases) {
    PersistedRecordingStates::Store(row.source, row.status);
  }
  EXPECT_EQ(PersistedRecordingStates::GetSourcesInRecordingState(), (std::vector<std::string>{"a", "b", "c", "d"}));
  for (const auto& row : cases) {
    EXPECT_EQ(PersistedRecordingStates::Load(row.source), row.status) << row.source;
  }
  // A source that was never stored loads as NotRecording, without an error.
  EXPECT_EQ(PersistedRecordingStates::Load("never"), StorageRecordingStatus::NotRecording());
}

// NotRecording is stored like any other status: the entry stays in the list with the new text and
// is not removed.
TEST_F(PersistedRecordingStatesTest, AStoreOverwritesTheSourcesOneEntry) {
  PersistedRecordingStates::Store("x", StorageRecordingStatus::Recording());
  PersistedRecordingStates::Store("x", StorageRecordingStatus::NotRecording());
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("recordingStates"), ZqKeyValueList("x", ZqValue("Not recording")));
}

TEST_F(PersistedRecordingStatesTest, StoredStatesAreJsonThatJqReads) {
  ZQ_REQUIRE_TOOL("jq");
  // The slash has to remain part of the key and not act as a path separator; jq looks it up as one
  // quoted name.
  PersistedRecordingStates::Store("source/one", StorageRecordingStatus::Recording());
  const std::filesystem::path file = ZqKeyValueAtomicStore().GetFolder() + "recordingStates";
  const std::string command = "jq -e '.[\"source/one\"] == \"Recording\"' '" + file.string() + "' >/dev/null";
  // With -e jq exits with 0 only if the comparison gives true, so the status alone tells the
  // result.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(PersistedRecordingStatesTest, ResetForgetsEverySource) {
  PersistedRecordingStates::Store("a", StorageRecordingStatus::Recording());
  PersistedRecordingStates::ResetAllStates();
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
  EXPECT_EQ(PersistedRecordingStates::Load("a"), StorageRecordingStatus::NotRecording());
}

// One entry that is not text costs the valid ones too: "a" was recording and loads as NotRecording
// afterwards. The listing comes first because it is the call that finds the number and deletes the
// key.
TEST_F(PersistedRecordingStatesTest, AValueThatIsNotTextDeletesTheWholeList) {
  ZqKeyValueAtomicStore().Store("recordingStates", ZqKeyValueList{{"a", ZqValue("Recording")}, {"b", ZqValue(4)}});
  ZqLogCapture log;
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
  EXPECT_EQ(log.Count("Deleting existing config file because of error getting sources in recording state: "), 1u);
  EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey("recordingStates"));
  EXPECT_EQ(PersistedRecordingStates::Load("a"), StorageRecordingStatus::NotRecording());
}

// The older key is "recordingState", without the final s, and names no source. The first Load()
// gives its status to the source asked for and deletes the key, so "Y" finds nothing to take over.
TEST_F(PersistedRecordingStatesTest, TheOlderSingleStateMovesToTheFirstSourceLoaded) {
  ZqKeyValueAtomicStore().Store("recordingState", StorageRecordingStatus::Recording().AsList());
  EXPECT_EQ(PersistedRecordingStates::Load("X"), StorageRecordingStatus::Recording());
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("recordingStates"), ZqKeyValueList("X", ZqValue("Recording")));
  EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey("recordingState"));
  EXPECT_EQ(PersistedRecordingStates::Load("Y"), StorageRecordingStatus::NotRecording());
}

TEST_F(PersistedRecordingStatesTest, RemoveForgetsOneSource) {
  PersistedRecordingStates::Store("a", StorageRecordingStatus::Recording());
  PersistedRecordingStates::Store("b", StorageRecordingStatus::Recording());
  PersistedRecordingStates::Testing::Remove("a");
  EXPECT_EQ(PersistedRecordingStates::GetSourcesInRecordingState(), (std::vector<std::string>{"b"}));
}

}  // namespace

}  // namespace persisted_recording_states_test
