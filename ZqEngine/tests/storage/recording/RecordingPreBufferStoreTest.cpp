/*
 * Exercises the storing and loading of a pre-buffer length per source, from outside through the
 * two free functions and from below through the key-value store they write to. Both routes meet in
 * the "buffers" list under "recordingPreBuffers". That lets a test see the order and the unrounded
 * values that loading hides, or plant content the functions would not write themselves.
 */
#include <core/storage/recording/RecordingPreBufferStore.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqScopedXdgFolders.h"

#include <string>
#include <vector>

namespace recording_pre_buffer_store_test {

namespace {

class RecordingPreBufferStoreTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders mFolders;
};

// Reads the list with a store object of its own, so it shows what was persisted; the front is the
// entry stored longest ago.
std::vector<std::string> StoredOrder() {
  std::vector<std::string> order;
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load("recordingPreBuffers");
  for (const auto& element : stored.Get("buffers").GetValueList()) {
    order.push_back(element.GetKeyValueList().Get("sourceIdentifier").GetString());
  }
  return order;
}

// Storing "b" must not make "a" answer with b's length or with anything but the default interval.
TEST_F(RecordingPreBufferStoreTest, ASourceNeverStoredHasNoPreBuffer) {
  EXPECT_EQ(LoadRecordingPreBufferForSource("a"), ZqTimeInterval());
  StoreRecordingPreBufferForSource("b", ZqTimeInterval::Seconds(3.0));
  EXPECT_EQ(LoadRecordingPreBufferForSource("a"), ZqTimeInterval());
}

TEST_F(RecordingPreBufferStoreTest, StoringASourceAgainMovesItLast) {
  StoreRecordingPreBufferForSource("A", ZqTimeInterval::Seconds(1.0));
  StoreRecordingPreBufferForSource("B", ZqTimeInterval::Seconds(2.0));
  // The old entry of A has to go as well: appending alone would leave A, B, A.
  StoreRecordingPreBufferForSource("A", ZqTimeInterval::Seconds(4.0));
  EXPECT_EQ(StoredOrder(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(LoadRecordingPreBufferForSource("A"), ZqTimeInterval::Seconds(4.0));
}

TEST_F(RecordingPreBufferStoreTest, LengthsAreStoredWithTheirFractionAndReadBackInWholeSeconds) {
  struct Case {
    double stored;
    double read;
  };
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding to even would give
  // 2 and -2.
  for (const Case& row : std::vector<Case>{{2.4, 2.0}, {2.5, 3.0}, {10.0, 10.0}, {-2.5, -3.0}, {0.0, 0.0}}) {
    StoreRecordingPreBufferForSource("s", ZqTimeInterval::Seconds(row.stored));
    const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load("recordingPreBuffers");
    // Every row stores the same source and replaces its entry, so the first element is the one
    // just written.
    EXPECT_DOUBLE_EQ(stored.Get("buffers").GetValueList().begin()->GetKeyValueList().Get("seconds").GetDouble(),
                     row.stored);
    EXPECT_EQ(LoadRecordingPreBufferForSource("s"), ZqTimeInterval::Seconds(row.read)) << row.stored;
  }
}

TEST_F(RecordingPreBufferStoreTest, AMalformedEntryFails) {
  // A number stands where the list belongs. Storing has to fail too, not replace the content it
  // can't read.
  ZqKeyValueAtomicStore().Store("recordingPreBuffers", ZqKeyValueList("buffers", ZqValue(3)));
  EXPECT_ANY_THROW(LoadRecordingPreBufferForSource("s"));
  EXPECT_ANY_THROW(StoreRecordingPreBufferForSource("s", ZqTimeInterval::Seconds(1.0)));
}

}  // namespace

}  // namespace recording_pre_buffer_store_test
