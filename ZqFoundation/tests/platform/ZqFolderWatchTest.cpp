/*
 * Runs a folder watch against real temporary folders and checks which changes it reports, how a
 * wait ends, and what a missing folder does to it. Wait leaves a change pending while HasChanged
 * takes it in, so the tests wait first and call HasChanged afterwards.
 */
#include <zqf/platform/ZqFolderWatch.h>

#include "support/ZqFinishesWithin.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace zq_folder_watch_test {

namespace folderwatchtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = ZqFolderWatch::WaitResult;

TEST(ZqFolderWatchTest, ReportsEntriesMadeMovedInAndRemovedOnly) {
  ZqTestTempFolder folder;
  fs::create_directories(folder / "watched" / "inner");
  fs::create_directories(folder / "outside");
  ZqFolderWatch watch;
  ASSERT_TRUE(watch.Add(folder / "watched"));
  ASSERT_TRUE(watch.IsEventDriven());
  EXPECT_FALSE(watch.HasChanged());
  EXPECT_EQ(watch.Wait(10ms), Result::TimedOut);

  struct Step {
    const char* name;
    void (*change)(const fs::path& root);
    bool reported;
  };
  // The steps build on each other and depend on their order: "a" is made, written again and
  // removed at the end, and "b" is moved in before it is moved out.
  const Step steps[] = {
      {"a file made", [](const fs::path& root) { ZqTestTempFolder::WriteFile(root / "watched" / "a", "1"); }, true},
      {"a file written again", [](const fs::path& root) { ZqTestTempFolder::WriteFile(root / "watched" / "a", "22"); },
       false},
      {"a file moved in",
       [](const fs::path& root) {
         // Written outside first, so that the rename is the only thing that touches the watched
         // folder.
         ZqTestTempFolder::WriteFile(root / "outside" / "b", "1");
         fs::rename(root / "outside" / "b", root / "watched" / "b");
       },
       true},
      {"a file made in a sub-folder",
       [](const fs::path& root) { ZqTestTempFolder::WriteFile(root / "watched" / "inner" / "c", "1"); }, false},
      {"a folder made", [](const fs::path& root) { fs::create_directory(root / "watched" / "d"); }, true},
      {"a file moved out", [](const fs::path& root) { fs::rename(root / "watched" / "b", root / "outside" / "b"); },
       true},
      {"a file removed", [](const fs::path& root) { fs::remove(root / "watched" / "a"); }, true},
  };
  for (const Step& step : steps) {
    step.change(folder.Path());
    if (step.reported) {
      // The change stays pending until it is taken in, so the wait returns at once.
      EXPECT_EQ(watch.Wait(60s), Result::Changed) << step.name;
    }
    EXPECT_EQ(watch.HasChanged(), step.reported) << step.name;
    // The call before took the change in, so a second one must find nothing; this also keeps a
    // step's change out of the next step.
    EXPECT_FALSE(watch.HasChanged()) << step.name;
  }
}

TEST(ZqFolderWatchTest, WakeEndsAWaitFromAnotherThreadOrTheNextOne) {
  ZqTestTempFolder folder;
  auto watch = std::make_shared<ZqFolderWatch>();
  watch->Add(folder.Path());
  // Nobody is waiting yet: the wake is kept for the next Wait and used up by it, so the wait after
  // that times out.
  watch->Wake();
  EXPECT_EQ(watch->Wait(60s), Result::Woken);
  EXPECT_EQ(watch->Wait(1ms), Result::TimedOut);
  EXPECT_TRUE(ZqFinishesWithin([watch] {
    std::thread waking([watch] { watch->Wake(); });
    EXPECT_EQ(watch->Wait(std::chrono::hours(1)), Result::Woken);
    waking.join();
  }));
}

TEST(ZqFolderWatchTest, AMissingFolderIsNotWatchedAndTheRestStaysEventDriven) {
  ZqTestTempFolder folder;
  ZqFolderWatch watch;
  EXPECT_FALSE(watch.Add(folder / "missing"));
  EXPECT_TRUE(watch.Add(folder.Path()));
  EXPECT_TRUE(watch.Add(folder.Path()));
  EXPECT_TRUE(watch.IsEventDriven());
  // Made inside the folder that is watched, so the change comes from there although adding this
  // path was refused before.
  fs::create_directory(folder / "missing");
  EXPECT_EQ(watch.Wait(60s), Result::Changed);
  EXPECT_TRUE(watch.HasChanged());
}

}  // namespace folderwatchtest

}  // namespace zq_folder_watch_test
