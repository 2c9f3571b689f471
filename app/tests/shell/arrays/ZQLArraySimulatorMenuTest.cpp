/*
 * Runs the simulator menu against a headless demo session and checks its two entries, its submenu
 * of running simulators and the failures it reports. WriteRecording makes a small recording on
 * disk, which the menu then starts as a second simulator beside the demo's own. The menu works
 * only between subController()->setSession and clearSession; outside that span its entries are
 * disabled. The simulators belong to the session's ArraySimulatorController, so the tests compare
 * the submenu with that controller's list.
 */
#include <shell/arrays/ZQLArraySimulatorMenu.h>

#include "ArraysTestSupport.h"
#include "modules/arrayconnection/ConnectionTestEngine.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/source/discovery/ArraySimulatorController.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QAction>
#include <QMenu>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlarray_simulator_menu_test {

namespace {

// A short 5.1 recording of one omnidirectional recorder: 20 blocks of 10 ms at 44100 Hz.
std::filesystem::path WriteRecording(const std::filesystem::path& path) {
  // The counts come first, since the attributes after them are addressed by group 0 and stream {0,
  // 0}; all of the layout is set before the first block is appended.
  const std::shared_ptr<MultiplexedOutputStreams> writer =
      ZqlFileUtils::GetCorrectOutputStreamForVersion(path.string(), FileVersion::Storage_Version_5_1, {});
  writer->SetStreamGroupCount(1);
  writer->SetSourceAttributes(ZqKeyValueList{{"Type", "File"}});
  writer->SetStreamCount(0, 1);
  writer->SetGroupAttributes(0, ZqKeyValueList{{"Type", "OmniAudio"}, {"SerialNumber", "rec-0"}});
  writer->SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", "Audio"},
                                                                     {"AudioFormat", "InterleavedPcm16LE"},
                                                                     {"SampleRate", 44100.0},
                                                                     {"SamplesInBlock", 441.0},
                                                                     {"ChannelCount", 1.0}});
  for (int index = 0; index < 20; ++index) {
    // Every sample of a block holds the block's index, so block 7 is 441 samples of value 7.
    std::vector<int16_t> samples(441, static_cast<int16_t>(index));
    // The size is in bytes: 441 samples of 2 bytes make 882.
    auto data = std::make_shared<ZqHeapDataBlock>(samples.size() * sizeof(int16_t), std::nullopt);
    std::memcpy(data->Data(), samples.data(), data->Size());
    auto block = std::make_shared<MultiplexedStreamBlock>();
    // 441 samples at 44100 Hz last 10 ms, or 10'000'000 ns, so the blocks follow each other
    // without a gap; block 19 starts 190'000'000 ns after block 0.
    block->blockIdentifier =
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(1'000'000'000'000LL + index * 10'000'000LL)};
    block->data = std::move(data);
    writer->AppendBlock(block);
  }
  // The file is closed before its path is handed out, so a simulator opens a finished recording.
  writer->Close();
  return path;
}

// Copies the texts, so the result stays usable after a rebuild of the submenu has deleted the
// actions.
std::vector<std::string> Titles(const QMenu& menu) {
  std::vector<std::string> titles;
  for (const QAction* action : menu.actions()) titles.push_back(action->text().toStdString());
  return titles;
}

TEST(ZQLArraySimulatorMenuTest, WithoutSimulatorControllerBothEntriesStayDisabled) {
  // Qt needs its application object before the first widget is constructed.
  arrays_test::Application();
  ZQLArraySimulatorMenu menu("Simulator");
  EXPECT_EQ(menu.newSimulatorMenuItem()->text(), "New Simulator");
  EXPECT_EQ(menu.closeSimulatorMenuItem()->text(), "Close Simulator");
  EXPECT_FALSE(menu.newSimulatorMenuItem()->isEnabled()) << "before the session";
  EXPECT_FALSE(menu.closeSimulatorMenuItem()->isEnabled()) << "before the session";
  // This engine gives the menu a session without a simulator controller, so setSession alone must
  // not enable the entries.
  ConnectionTestEngine engine;
  menu.subController()->setSession(nullptr, &engine.Engine());
  EXPECT_FALSE(menu.newSimulatorMenuItem()->isEnabled());
  EXPECT_FALSE(menu.closeSimulatorMenuItem()->isEnabled());
  EXPECT_TRUE(menu.runningSimulatorsMenu()->actions().isEmpty());
  // The panel offers the main module's extensions, in its order.
  QStringList expected;
  // The list is taken from the module instead of being written out here, so a new extension does
  // not break the test; an extension "zql" becomes "*.zql".
  for (const std::string& extension : ZqEngine::GetMainModule().ListValidRecordingExtensions()) {
    expected << QString("*.") + QString::fromStdString(extension);
  }
  EXPECT_EQ(menu.getAllowedFileTypes(), expected);
}

TEST(ZQLArraySimulatorMenuTest, StartsListsAndStopsASimulatorOfARecording) {
  arrays_test::Application();
  session_test::HeadlessDemoSession demo;
  ZQ_REQUIRE_SET_UP(demo.Open());
  const std::shared_ptr<ArraySimulatorController> controller =
      demo.sources->GetSourceDiscovery()->GetArraySimulatorController();
  ZqTestTempFolder folder;
  const std::filesystem::path recording = WriteRecording(folder.Path() / "rec.zql");
  // Declared before the menu, whose reporter captures it by reference, so it is still there while
  // the menu is destroyed.
  std::vector<std::string> failures;
  ZQLArraySimulatorMenu menu("Simulator");
  menu.setFailureReporter([&](const std::string& text) { failures.push_back(text); });
  menu.subController()->setSession(nullptr, demo.engine.get());
  EXPECT_TRUE(menu.newSimulatorMenuItem()->isEnabled());
  // The demo runs already.
  ASSERT_EQ(menu.runningSimulatorsMenu()->actions().size(), 1);
  EXPECT_TRUE(menu.closeSimulatorMenuItem()->isEnabled());

  menu.startSimulatorAt(recording);
  // front() is evaluated only when the check has failed, and then the vector holds at least one
  // text.
  ASSERT_TRUE(failures.empty()) << failures.front();
  std::string started;
  // The controller hands out the identifier, so the new simulator is found by its file path.
  // Without a match the identifier stays empty and the test ends before it builds a title from it.
  for (const ArraySimulator& simulator : controller->ListSimulators()) {
    if (simulator.filepath == recording) started = simulator.identifier;
  }
  ASSERT_FALSE(started.empty());
  const std::vector<std::string> titles = Titles(*menu.runningSimulatorsMenu());
  EXPECT_EQ(titles.size(), 2u);
  // A title is the file name with the identifier in brackets, so identifier 42 would give "rec.zql
  // (42)". The position in the submenu is left open.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "rec.zql (" + started + ")"), titles.end());

  // clearSession empties the submenu while the simulators keep running; the next session lists them.
  menu.subController()->clearSession();
  EXPECT_TRUE(menu.runningSimulatorsMenu()->actions().isEmpty());
  EXPECT_FALSE(menu.newSimulatorMenuItem()->isEnabled());
  EXPECT_FALSE(menu.closeSimulatorMenuItem()->isEnabled());
  EXPECT_EQ(controller->ListSimulators().size(), 2u);
  menu.subController()->setSession(nullptr, demo.engine.get());
  EXPECT_EQ(menu.runningSimulatorsMenu()->actions().size(), 2);

  // A trigger rebuilds the submenu and deletes its actions: find first, then trigger.
  QAction* recordingsAction = nullptr;
  for (QAction* action : menu.runningSimulatorsMenu()->actions()) {
    if (action->text().startsWith("rec.zql")) recordingsAction = action;
  }
  ASSERT_NE(recordingsAction, nullptr);
  // The counts are checked without a wait, so the stop and the rebuild must be complete when
  // trigger() returns.
  recordingsAction->trigger();
  EXPECT_EQ(Titles(*menu.runningSimulatorsMenu()).size(), 1u);
  EXPECT_EQ(controller->ListSimulators().size(), 1u);
  // The last one stopped leaves the submenu empty and disabled.
  menu.runningSimulatorsMenu()->actions().at(0)->trigger();
  EXPECT_TRUE(menu.runningSimulatorsMenu()->actions().isEmpty());
  EXPECT_FALSE(menu.closeSimulatorMenuItem()->isEnabled());
  // Starting depends on the session's controller and not on a running simulator, so this entry
  // stays enabled.
  EXPECT_TRUE(menu.newSimulatorMenuItem()->isEnabled());
  EXPECT_TRUE(failures.empty());
}

TEST(ZQLArraySimulatorMenuTest, RefusedStartsAndStopsAreToldAndTheMenuRebuilt) {
  arrays_test::Application();
  session_test::HeadlessDemoSession demo;
  ZQ_REQUIRE_SET_UP(demo.Open());
  std::vector<std::string> failures;
  ZQLArraySimulatorMenu menu("Simulator");
  menu.setFailureReporter([&](const std::string& text) { failures.push_back(text); });
  menu.subController()->setSession(nullptr, demo.engine.get());
  ZqLogCapture log;
  ZqTestTempFolder folder;
  // The file is never created in the fresh folder, so the start has to fail. Its text is not
  // pinned, only that one failure is told.
  menu.startSimulatorAt(folder.Path() / "missing.zql");
  EXPECT_EQ(failures.size(), 1u);
  menu.stopSimulator("000000", folder.Path() / "missing.zql");
  // Ends the test here if the second failure is absent, because the next line reads index 1.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1], "No simulator found with id '000000'.");
  // The same failure goes two ways: the reporter gets the bare text, the log gets it behind a
  // prefix.
  EXPECT_EQ(log.Count("The simulator could not be stopped : No simulator found with id '000000'."), 1u);
  EXPECT_EQ(menu.runningSimulatorsMenu()->actions().size(), 1) << "the demo's entry, rebuilt";
}

}  // namespace

}  // namespace zqlarray_simulator_menu_test
