// The storage status of the recording manager turned into the main module's disk-status notices.
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <modules/storage/StorageManager.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace storage_status_notices_test {

namespace {

// The disk-status notices share this whole prefix. An id that shares only its start, such as the
// storage notice about repaired data in a later test, is outside the family and must survive a
// clearing.
constexpr const char* kPrefix = "com.brellix.storage.ZqSystemStatus.DiskStatus.";

std::string Id(const std::string& name) { return kPrefix + name; }

// Takes the state as a plain number so that tests can also pass values such as 5 and -1, which the
// code under test has to report as unknown. The default measured rate of 0 is below the
// one-million threshold, so the remaining time then comes from the estimated rate of 7,000,000
// bytes per second.
StorageStatus StatusOf(int32_t state, int64_t free = 0, int64_t measured = 0, int64_t estimated = 7'000'000) {
  StorageStatus status;
  status.diskStatus = static_cast<StorageStatus::DiskStatus>(state);
  status.bytesFree = free;
  status.averageDataRate = measured;
  status.nominalDataRate = estimated;
  return status;
}

SystemEventHandler::SystemError OtherNotice(const std::string& id) {
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Warning;
  error.key = id;
  error.message = "raised by the test";
  return error;
}

class StorageStatusNoticesTest : public ::testing::Test {
 protected:
  // The notices present, "<id> <severity> <title>: <message>", in id order.
  std::vector<std::string> Notices() const {
    // Nothing is sorted here: the order is the one the main module returns, so comparing whole
    // vectors checks that order too.
    std::vector<std::string> texts;
    for (const auto& error : ZqEngine::GetMainModule().GetSystemErrors()) {
      texts.push_back(error.key + " " + std::to_string(static_cast<int>(error.severity)) + " " + error.title + ": " +
                      error.message);
    }
    return texts;
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const auto& error : ZqEngine::GetMainModule().GetSystemErrors()) ids.push_back(error.key);
    return ids;
  }

  // GoogleTest builds a new fixture for each test, so notices raised in one test are not expected
  // in the next.
  ZqEngine mEngine{nullptr, false};
};

TEST_F(StorageStatusNoticesTest, EveryStateRaisesOrClearsItsNotice) {
  // The number after the id is the severity cast to int: 40 here, 50 for the unusable volume and
  // the unknown state.
  const std::string almostFull =
      Id("DiskStatusAlmostFull") + " 40 Low disk space: There is less than 15 minutes of disk space left on the drive.";
  const std::string notConnected = Id("DiskStatusNotConnectedDisk") +
                                   " 40 No recording disk: No recording disk was found, and recording is not possible.";
  const std::string noValid = Id("DiskStatusNoValidDisk") +
                              " 50 No disk volume access: There is no access to your files, please select a working "
                              "directory to continue.";
  const std::string notEnough = Id("DiskStatusNotEnoughSpace") +
                                " 40 Not enough disk space: There is not enough free disk space and recording is not "
                                "possible.";
  const std::string unknown = Id("Unknown") + " 50 Unknown disk status: Unhandled disk status, this is a bug.";
  // Must equal the default estimate in StatusOf, because the steps pass no measured rate. 900 *
  // 7,000,000 = 6,300,000,000 bytes is exactly 15 minutes and raises nothing; one byte less warns.
  // The product does not fit in 32 bits.
  const int64_t rate = 7'000'000;
  // The steps build on each other: each list is what remains after that step and all earlier ones,
  // so moving or removing a row changes what later rows must expect.
  const struct {
    const char* what;
    StorageStatus status;
    std::vector<std::string> after;
  } steps[] = {
      {"2: no recording disk", StatusOf(2), {notConnected}},
      {"3: no usable volume, the other stays", StatusOf(3), {noValid, notConnected}},
      {"1: no change", StatusOf(1, 1), {noValid, notConnected}},
      {"0 with nothing free: no change", StatusOf(0, 0), {noValid, notConnected}},
      {"0 with 15 minutes exactly: all cleared", StatusOf(0, 900 * rate), {}},
      {"0 with one byte less: almost full", StatusOf(0, 900 * rate - 1), {almostFull}},
      {"0 almost full again: kept", StatusOf(0, 899 * rate), {almostFull}},
      {"4: not enough space replaces almost full", StatusOf(4), {notEnough}},
      {"2 next to it", StatusOf(2), {notConnected, notEnough}},
      {"0 almost full clears the other disk notices", StatusOf(0, rate), {almostFull}},
      {"5: unknown", StatusOf(5), {almostFull, unknown}},
      {"-1: unknown", StatusOf(-1), {almostFull, unknown}},
      {"0 with room: the family cleared", StatusOf(0, 1000 * rate), {}},
  };
  for (const auto& step : steps) {
    StorageManager::DistributeStorageStatus(step.status);
    EXPECT_EQ(Notices(), step.after) << step.what;
  }
}

// The measured rate counts from 1,000,000 bytes per second; below it the estimate is used.
TEST_F(StorageStatusNoticesTest, TheRemainingTimeUsesTheMeasuredRateFromAMillionBytesPerSecond) {
  // Each pair of rates is chosen so that the wrong one would show. Row one has one byte less than
  // 900 s at the measured 1,000,000, while the estimate of 1 would give ample time. Row two has
  // exactly 900 s measured, but only 9 s by the estimate. Row three falls one short of the
  // threshold, so the estimate of 10,000,000 counts and leaves about 90 s.
  const struct {
    int64_t free;
    int64_t measured;
    int64_t estimated;
    bool warned;
  } cases[] = {
      {900LL * 1'000'000 - 1, 1'000'000, 1, true},
      {900LL * 1'000'000, 1'000'000, 100'000'000, false},
      {900LL * 999'999, 999'999, 10'000'000, true},
      {900LL * 10'000'000, 999'999, 10'000'000, false},
  };
  for (const auto& row : cases) {
    StorageManager::DistributeStorageStatus(StatusOf(0, row.free, row.measured, row.estimated));
    EXPECT_EQ(Ids() == std::vector<std::string>{Id("DiskStatusAlmostFull")}, row.warned) << row.free;
    // Resets for the next row: 10^12 bytes at the default 7,000,000 per second last about 142,857
    // s, far over 900, so a warning from this row is not carried over.
    StorageManager::DistributeStorageStatus(StatusOf(0, 1'000'000'000'000));
  }
}

// Low space clears the other disk-status notices only; notices of other parts of the system stay.
TEST_F(StorageStatusNoticesTest, AlmostFullKeepsTheNoticesOfOtherParts) {
  ProductMainModule& main = ZqEngine::GetMainModule();
  main.AddSystemError(OtherNotice("com.brellix.array.FirmwareOutdated"));
  main.AddSystemError(OtherNotice("com.brellix.storage.PersistentDataRepaired"));
  // Raises the unusable-volume notice first, so that the low-space status after it has a disk
  // notice to clear.
  StorageManager::DistributeStorageStatus(StatusOf(3));
  StorageManager::DistributeStorageStatus(StatusOf(0, 1));
  EXPECT_EQ(Ids(),
            (std::vector<std::string>{"com.brellix.array.FirmwareOutdated",
                                      "com.brellix.storage.PersistentDataRepaired", Id("DiskStatusAlmostFull")}));
  StorageManager::DistributeStorageStatus(StatusOf(0, 1'000'000'000'000));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"com.brellix.array.FirmwareOutdated",
                                             "com.brellix.storage.PersistentDataRepaired"}));
}

// Needs no engine, since the progress is rendered from its argument alone. Type 7 shows that a
// value other than 0 and 1 is rendered as a benchmark too.
TEST(StorageManagerTest, RendersTheProgressOfADiskAction) {
  const struct {
    int32_t type;
    const char* action;
  } cases[] = {{0, "FormatDrive"}, {1, "BenchmarkDrive"}, {7, "BenchmarkDrive"}};
  for (const auto& row : cases) {
    const ZqStorageManager::DiskActionProgress progress{static_cast<ZqStorageManager::DiskActionType>(row.type),
                                                        "/dev/sdb", "Benchmarking", 0.5};
    // Comparing the JSON text also pins the order of the keys and the way 0.5 is written.
    EXPECT_EQ(ZqValue(StorageManager::DiskActionProgressAsKvl(progress)).ToJson(false),
              std::string("{\"actionProgress\":{\"action\":\"") + row.action +
                  "\",\"diskPath\":\"/dev/sdb\",\"progress\":0.5,\"message\":\"Benchmarking\"}}");
  }
}

}  // namespace

}  // namespace storage_status_notices_test
