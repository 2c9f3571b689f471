// The scenes pane over a recording cut from the program's demo, its exports run as tasks of the
// engine's task manager: the raw recording clip (padded by one audio period on each side, with
// its scene beside it) and the int16 clip (the scene's range exactly) cut from the recording, a
// cancelled clip that leaves nothing, the export and the store shown as tasks, and a scene that
// holds nothing, which is not exported.
#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>

#include "ArraysTestSupport.h"

#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/session/FileSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/task/TaskManager.h>

#include <zqf/value/ZqValueList.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/signal/ZqScopedConnection.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QAction>
#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zqlscenes_pane_export_test {

namespace {

// One audio period at 44100 Hz, the padding on each side of a raw recording clip.
const ZqTimeInterval kPeriod(static_cast<int64_t>(256.0 / 44100.0 * 1e9 + 0.5));

bool Settles(const std::function<bool()>& done) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      std::chrono::seconds(60));
}

// The times of the array audio blocks of a recording, in order.
std::vector<ZqTimestamp> AudioBlockTimes(const std::filesystem::path& path) {
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), ZqPasswordOrDecryptionKey{}, {});
  std::optional<StreamIdentifier> audio;
  for (uint64_t group = 0; group < reader->GetStreamGroupCount() && !audio; ++group) {
    for (uint64_t stream = 0; stream < reader->GetStreamCount(group) && !audio; ++stream) {
      const ZqKeyValueList attributes = reader->GetStreamAttributes({group, stream});
      if (attributes.HasKey("Type") && attributes.Get("Type").GetString().rfind("ArrayAudio", 0) == 0) {
        audio = StreamIdentifier{group, stream};
      }
    }
  }
  std::vector<ZqTimestamp> times;
  if (!audio) return times;
  while (true) {
    try {
      const auto block = reader->ReadNextBlock();
      if (block->blockIdentifier.streamIdentifier == *audio) times.push_back(block->blockIdentifier.sampleTimestamp);
    } catch (const ZqEndOfStreamException&) {
      return times;
    }
  }
}

// The range a clip was cut to, from the notes its copy adds to "ChangesVsOriginal": the
// original's start and end moved by the truncations noted last.
std::pair<ZqTimestamp, ZqTimestamp> CutRange(const std::filesystem::path& clip, const std::filesystem::path& original) {
  const auto from = ZqlFileUtils::GetCorrectInputStreamForFile(original.string(), ZqPasswordOrDecryptionKey{}, {});
  std::pair<ZqTimestamp, ZqTimestamp> range{from->GetStartTimestamp(), from->GetEndTimestamp()};
  const auto cut = ZqlFileUtils::GetCorrectInputStreamForFile(clip.string(), ZqPasswordOrDecryptionKey{}, {});
  const ZqKeyValueList source = cut->GetSourceAttributes();
  if (!source.HasKey("ChangesVsOriginal")) return range;
  const ZqValueList& notes = source.Get("ChangesVsOriginal").GetValueList();
  std::optional<int64_t> fromStart;
  std::optional<int64_t> fromEnd;
  for (size_t index = notes.Size(); index-- > 0 && !(fromStart && fromEnd);) {
    const std::string text = notes[index].GetKeyValueList().Get("description").GetString();
    long long nanoseconds = 0;
    char side[8] = {};
    if (std::sscanf(text.c_str(), "File truncated %lldns from %7s", &nanoseconds, side) != 2) continue;
    if (std::string(side) == "start" && !fromStart) fromStart = nanoseconds;
    if (std::string(side) == "end" && !fromEnd) fromEnd = nanoseconds;
  }
  if (fromStart) range.first = range.first.TimestampOffsetByNanoseconds(*fromStart);
  if (fromEnd) range.second = range.second.TimestampOffsetByNanoseconds(-*fromEnd);
  return range;
}

class ZQLScenesPaneExportTest : public testing::Test {
 protected:
  void SetUp() override {
    arrays_test::Application();
    demo.addResources = [](Session& session) {
      session.AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    };
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<TaskManager>());
      return std::vector<std::string>{TaskManager::kModuleId};
    };
    if (const auto reason = demo.Open()) GTEST_SKIP() << *reason;
    tasks = FindModule<TaskManager>(*demo.engine);
    ASSERT_NE(tasks, nullptr);

    // The demo (with a small camera) cut into a recording of 2.5 s, as a user keeps one.
    const std::filesystem::path simulation = folder / "Demo.zqsimulation";
    std::filesystem::create_directories(simulation);
    ZqTestTempFolder::WriteFile(simulation / "config.json", session_test::HeadlessDemoSession::DemoWithASmallCamera());
    const auto reader =
        ZqlFileUtils::GetCorrectInputStreamForFile(simulation.string(), ZqPasswordOrDecryptionKey{}, {});
    const ZqTimestamp first = reader->GetStartTimestamp();
    ZqlFileUtils::SplitFile(
        reader, recording.string(), FileVersion::Storage_Version_4_0, first, first + 2.5, [](double, std::string) {},
        [] { return false; }, BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
    blocks = AudioBlockTimes(recording);
    ASSERT_GT(blocks.size(), 300u);

    ASSERT_EQ(demo.file->OpenFile(recording.string()), FileSessionResource::kOpened);
    sourceId = demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
    demo.signalPath->HandleCommand("SetResource",
                                   ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                  {"streamGroupSourceIdentifier", ZqValue(sourceId)}});
    ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
    // A scene inside the recording from a quarter block before block 86 to a quarter block
    // after block 258 (one padding period on each side reaches blocks 85 and 259), and one that
    // holds nothing.
    const ZqTimeInterval step = blocks.at(87) - blocks.at(86);
    from = blocks.at(86).TimestampOffsetByNanoseconds(-step.GetNanoSeconds() / 4);
    to = blocks.at(258).TimestampOffsetByNanoseconds(step.GetNanoSeconds() / 4);
    SceneManager seeding(recording.string());
    seeding.LoadScenesInformation();
    for (const char* name : {"inside", "nothing"}) {
      auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", from, to, "");
      information->scene = ZqScene::CreateEmpty();
      information->scene->SetName(name);
      information->scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, sourceId}, from,
                                             to);
      if (std::string(name) == "inside") information->scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
      seeding.AddScene(information);
    }
    pane = std::make_unique<ZQLScenesPane>();
    pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
    ASSERT_TRUE(Settles([&] {
      const auto& rows = pane->controller().scenes();
      return rows.size() == 2 && rows[0].loaded && rows[1].loaded;
    }));
  }
  void TearDown() override {
    if (pane) pane->clearSession();
    pane.reset();
  }

  int Row(const std::string& name) {
    const auto& rows = pane->controller().scenes();
    for (size_t index = 0; index < rows.size(); ++index) {
      if (rows[index].information->name == name) return static_cast<int>(index);
    }
    return -1;
  }
  // The row's "Export scene..." with the form and destination chosen; returns once the export
  // has ended.
  void Export(const std::string& name, int format, const std::filesystem::path& destination) {
    pane->setExportQuery([format, destination](const std::vector<int>&) {
      ZQLScenesController::ExportForm form;
      form.format = format;
      return std::make_optional(std::make_pair(form, destination.string()));
    });
    const int row = Row(name);
    ASSERT_GE(row, 0) << name;
    pane->rowView(row)->exportAction()->trigger();
    ASSERT_TRUE(
        Settles([&] { return !pane->controller().exporting() && !pane->controller().backgroundWorkRunning(); }));
  }

  const ZqTestTempFolder folder;
  const ZqTestTempFolder output;
  const std::filesystem::path recording = folder / "demo.zql";
  session_test::HeadlessDemoSession demo;
  TaskManager* tasks = nullptr;
  std::vector<ZqTimestamp> blocks;
  std::string sourceId;
  ZqTimestamp from;
  ZqTimestamp to;
  std::unique_ptr<ZQLScenesPane> pane;
};

// The raw recording clip holds the scene's blocks and one audio period more on each side, reads
// back whole and has the scene in its scenes folder; the int16 clip holds exactly the scene's
// range. Both run as the task "Exporting scene: 'inside'".
TEST_F(ZQLScenesPaneExportTest, TheRawClipsAreCutFromTheRecording) {
  ZQ_REQUIRE_TOOL("python3");
  std::vector<std::string> started;
  const ZqScopedConnection added = ZqScopedConnection::Create(tasks->mTaskAddedSignal.connect(
      [&](const TaskManager::ManagedTask& task) { started.push_back(task.GetLocalizedName()); }));

  Export("inside", ZQLScenesController::RawFile, output / "clip.zql");
  const std::filesystem::path clip = output / "clip.zql";
  ASSERT_TRUE(std::filesystem::is_regular_file(clip));
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(clip.string()), FileVersion::Storage_Version_4_0);
  const auto checked =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-4-0.py") +
                  " " + zqtest::Quoted(clip.string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  const std::vector<ZqTimestamp> padded = AudioBlockTimes(clip);
  ASSERT_FALSE(padded.empty());
  EXPECT_EQ(padded.front(), blocks.at(85)) << "one period before the scene";
  EXPECT_EQ(padded.back(), blocks.at(259)) << "one period after it";
  EXPECT_EQ(padded.size(), 175u);
  const auto [cutFrom, cutTo] = CutRange(clip, recording);
  EXPECT_LE(std::llabs((cutFrom - (from - kPeriod)).GetNanoSeconds()), 1) << cutFrom << " for a scene from " << from;
  EXPECT_LE(std::llabs(((cutTo - cutFrom) - (to - from) - kPeriod - kPeriod).GetNanoSeconds()), 2)
      << "2 x 256 / 44100 s longer than the scene";
  // Opened as a recording, the clip lists its scene.
  EXPECT_TRUE(std::filesystem::is_regular_file(output / "clip.zqscenes/clippedscene.zqscene"));
  SceneManager clipScenes(clip.string());
  clipScenes.LoadScenesInformation();
  ASSERT_EQ(clipScenes.Scenes().size(), 1u);
  EXPECT_EQ(clipScenes.Scenes().front()->name, "inside");

  Export("inside", ZQLScenesController::Int16File, output / "take.zqraw");
  const std::filesystem::path int16 = output / "take.zqlint16";
  ASSERT_TRUE(std::filesystem::is_directory(int16));
  const std::vector<ZqTimestamp> exact = AudioBlockTimes(int16);
  ASSERT_FALSE(exact.empty());
  EXPECT_EQ(exact.front(), blocks.at(86));
  EXPECT_EQ(exact.back(), blocks.at(258));
  EXPECT_EQ(exact.size(), 173u);
  const auto [exactFrom, exactTo] = CutRange(int16, recording);
  EXPECT_EQ(exactFrom, from) << "the scene's range exactly";
  EXPECT_EQ(exactTo, to);

  EXPECT_EQ(started, (std::vector<std::string>{"Exporting scene: 'inside'", "Exporting scene: 'inside'"}));
  EXPECT_TRUE(tasks->GetActiveTasks().empty()) << "both ended and left the task list";
}

// A cancel of the task while the clip is cut (as the task bar's cancel does) leaves neither the
// clip nor its scenes folder, nor an int16 folder.
TEST_F(ZQLScenesPaneExportTest, ACancelledClipLeavesNothing) {
  // At the export's first report its task is cancelled, on the export's own thread.
  std::atomic<bool> cancelled{false};
  std::vector<ZqScopedConnection> reports;
  const ZqScopedConnection added =
      ZqScopedConnection::Create(tasks->mTaskAddedSignal.connect([&](const TaskManager::ManagedTask& started) {
        for (const auto& task : tasks->GetActiveTasks()) {
          if (task->GetTaskId() != started.GetTaskId()) continue;
          const std::weak_ptr<TaskManager::ManagedTask> weak = task;
          reports.push_back(task->ConnectToProgressSignal([weak, &cancelled](double, std::string) {
            const auto running = weak.lock();
            if (running && !cancelled.exchange(true)) running->Cancel("Aborted by user");
          }));
        }
      }));
  for (const auto& [format, destination] :
       {std::make_pair(static_cast<int>(ZQLScenesController::RawFile), output / "clip.zql"),
        std::make_pair(static_cast<int>(ZQLScenesController::Int16File), output / "take.zqraw")}) {
    cancelled = false;
    Export("inside", format, destination);
    EXPECT_TRUE(cancelled) << format;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(output.Path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(tasks->GetActiveTasks().empty()) << "a cancelled task leaves the list";
}

// A scene that holds nothing is not exported: the error line, and no file and no task.
TEST_F(ZQLScenesPaneExportTest, ASceneWithNothingCapturedIsNotExported) {
  ZqLogCapture log;
  std::vector<std::string> started;
  const ZqScopedConnection added = ZqScopedConnection::Create(tasks->mTaskAddedSignal.connect(
      [&](const TaskManager::ManagedTask& task) { started.push_back(task.GetLocalizedName()); }));
  Export("nothing", ZQLScenesController::Sound, output / "nothing.wav");
  EXPECT_EQ(log.CountAt(1, "Tried to export scene with no keyframes."), 1u);
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(std::filesystem::is_empty(output.Path()));
}

// A rename is stored by the task "Saving scene: '<new name>'".
TEST_F(ZQLScenesPaneExportTest, ARenameIsStoredByATask) {
  std::vector<std::string> started;
  const ZqScopedConnection added = ZqScopedConnection::Create(tasks->mTaskAddedSignal.connect(
      [&](const TaskManager::ManagedTask& task) { started.push_back(task.GetLocalizedName()); }));
  pane->controller().renameScene(Row("inside"), "outside");
  EXPECT_EQ(started, std::vector<std::string>{"Saving scene: 'outside'"});
  ASSERT_TRUE(Settles([&] { return !pane->controller().backgroundWorkRunning(); }));
  EXPECT_TRUE(tasks->GetActiveTasks().empty());
  SceneManager reading(recording.string());
  reading.LoadScenesInformation();
  std::vector<std::string> names;
  for (const auto& information : reading.Scenes()) names.push_back(information->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nothing", "outside"}));
}

}  // namespace

}  // namespace zqlscenes_pane_export_test
