// The scenes pane over a recording cut from the program's demo, its exports run as tasks of the
// engine's task manager: the raw recording clip (padded by one audio period on each side, with
// its scene beside it) and the int16 clip (the scene's range exactly) cut from the recording, a
// cancelled clip that leaves nothing, the export and the store shown as tasks, and a scene that
// holds nothing, which is not exported. Also what the pane does with other recordings: a copy
// labelled of the 3.2 format replays in relative time, an encrypted one warns that its raw copy
// is not encrypted and gives a decrypted clip, and the media renderer is offered once its
// desktop entry is installed (never for product 0).
#include <shell/scenes/ZQLMediaRendererExport.h>
#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>

#include "ArraysTestSupport.h"

#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/manipulators/StreamBlockManipulator.h>
#include <core/manipulators/StreamBlockManipulators.h>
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

#include "recording/format/Recording51TestSupport.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTableView>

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

// The times of the audio blocks of a recording (of its array, else of its first audio stream),
// in order.
std::vector<ZqTimestamp> AudioBlockTimes(const std::filesystem::path& path,
                                         const ZqPasswordOrDecryptionKey& key = ZqPasswordOrDecryptionKey{}) {
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), key, {});
  std::optional<StreamIdentifier> audio;
  for (uint64_t group = 0; group < reader->GetStreamGroupCount() && !audio; ++group) {
    for (uint64_t stream = 0; stream < reader->GetStreamCount(group) && !audio; ++stream) {
      const ZqKeyValueList attributes = reader->GetStreamAttributes({group, stream});
      if (attributes.HasKey("Type") && (attributes.Get("Type").GetString().rfind("ArrayAudio", 0) == 0 ||
                                        attributes.Get("Type").GetString() == "Audio")) {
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
  // What the pane plays.
  enum class Recording {
    Demo,           // the demo cut into a 4.0 recording
    DemoAsOf3_2,    // the same with the source attribute "FileVersion" made "3.2"
    EncryptedMono,  // an encrypted 5.1 recording of one audio channel
  };

  void SetUp() override {
    arrays_test::Application();
    demo.addResources = [this](Session& session) {
      environment = std::make_shared<UserEnvironment>(nullptr);
      session.AddSessionResource(environment);
    };
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<TaskManager>());
      return std::vector<std::string>{TaskManager::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    tasks = FindModule<TaskManager>(*demo.engine);
    ASSERT_NE(tasks, nullptr);

    if (played == Recording::EncryptedMono) {
      recording = folder / "locked.vel";
      rec51::WriteMonoRecording(recording.string(), 300, true, rec51::kBase);
      key = rec51::Password(rec51::kPassword);
      demo.file->SetDecryptionPasswordCallback(std::get<ZqPasswordCallback>(key));
    } else {
      // The demo (with a small camera) cut into a recording of 2.5 s, as a user keeps one.
      const std::filesystem::path simulation = folder / "Demo.zqsimulation";
      std::filesystem::create_directories(simulation);
      ZqTestTempFolder::WriteFile(simulation / "config.json",
                                  session_test::HeadlessDemoSession::DemoWithASmallCamera());
      const auto reader =
          ZqlFileUtils::GetCorrectInputStreamForFile(simulation.string(), ZqPasswordOrDecryptionKey{}, {});
      const ZqTimestamp first = reader->GetStartTimestamp();
      ZqlFileUtils::StreamDataManipulator hooks;
      // The attribute manipulator of the library, as a user runs it on a split.
      const auto relabel = ZqDsp::StreamBlockManipulators::Create(
          ZqDsp::StreamBlockManipulators::ManipulateSourceGroupAndStreamAttributes::Id(),
          ZqKeyValueList{{"source", ZqValue(ZqKeyValueList{{"FileVersion", ZqValue("3.2")}})}});
      if (played == Recording::DemoAsOf3_2) relabel->Register(hooks);
      ZqlFileUtils::SplitFile(
          reader, recording.string(), FileVersion::Storage_Version_4_0, first, first + 2.5, [](double, std::string) {},
          [] { return false; }, BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, hooks);
    }
    blocks = AudioBlockTimes(recording, key);
    ASSERT_GT(blocks.size(), 290u);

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

  // The row's export panel, open; null when it does not show.
  QWidget* OpenExportPanel(const std::string& name) {
    const int row = Row(name);
    if (row < 0 || pane->rowView(row) == nullptr) return nullptr;
    pane->rowView(row)->exportAction()->trigger();
    QWidget* panel = pane->exportPanel();
    return panel != nullptr && Settles([&] { return panel->isVisible(); }) ? panel : nullptr;
  }
  void CloseExportPanel() {
    if (pane->exportPanel() != nullptr) pane->exportPanel()->close();
    ASSERT_TRUE(Settles([&] { return pane->exportPanel() == nullptr; }));
  }
  double Temperature() const {
    return environment->GetEnvironmentValue("OutsideTemperatureDuringRecording").GetDouble();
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

  Recording played = Recording::Demo;
  const ZqTestTempFolder folder;
  const ZqTestTempFolder output;
  std::filesystem::path recording = folder / "demo.zql";
  ZqPasswordOrDecryptionKey key;
  session_test::HeadlessDemoSession demo;
  std::shared_ptr<UserEnvironment> environment;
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

// A scene of a recording in absolute time is applied at once when it opens: its temperature
// replaces the session's.
TEST_F(ZQLScenesPaneExportTest, AnOpenedSceneAppliesAtOnce) {
  const ZqKeyValueList attributes =
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetStreamGroupSourceAttributes();
  ASSERT_TRUE(attributes.HasKey("FileVersion"));
  EXPECT_NE(attributes.Get("FileVersion").GetString(), "3.2");
  environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(20.0));
  pane->table()->selectRow(Row("inside"));
  ASSERT_EQ(pane->controller().state(), ZQLScenesController::Scene);
  EXPECT_EQ(Temperature(), 15.0);
}

class ZQLScenesPaneVersion3_2Test : public ZQLScenesPaneExportTest {
 protected:
  void SetUp() override {
    played = Recording::DemoAsOf3_2;
    ZQLScenesPaneExportTest::SetUp();
  }
};

// A copy of the demo that the attribute manipulator labelled "FileVersion" "3.2" (a recording
// of the 3.2 format, whose times are relative) reports that version when opened, and its scenes
// replay in relative time: nothing is applied when the scene opens, and its states come as the
// playback's times do.
TEST_F(ZQLScenesPaneVersion3_2Test, TheCopyReportsItsVersionAndReplaysInRelativeTime) {
  const ZqKeyValueList attributes =
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetStreamGroupSourceAttributes();
  ASSERT_TRUE(attributes.HasKey("FileVersion"));
  EXPECT_EQ(attributes.Get("FileVersion").GetString(), "3.2");
  environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(20.0));
  pane->table()->selectRow(Row("inside"));
  ASSERT_EQ(pane->controller().state(), ZQLScenesController::Scene);
  EXPECT_EQ(Temperature(), 20.0) << "no frame before the playback's times come";
  demo.file->StartReading();
  EXPECT_TRUE(Settles([&] { return Temperature() == 15.0; })) << "the scene's temperature as it plays";
  demo.file->StopReading();
}

class ZQLScenesPaneEncryptedTest : public ZQLScenesPaneExportTest {
 protected:
  void SetUp() override {
    played = Recording::EncryptedMono;
    ZQLScenesPaneExportTest::SetUp();
  }
};

// Of an encrypted recording the raw entry reads "RAW decrypted .zql file" and, chosen, warns
// that the export is not encrypted; its clip is the scene's range, decrypted.
TEST_F(ZQLScenesPaneEncryptedTest, TheRawEntryWarnsAndItsClipIsDecrypted) {
  ASSERT_TRUE(pane->controller().currentSourceIsEncrypted());
  QWidget* panel = OpenExportPanel("inside");
  ASSERT_NE(panel, nullptr);
  auto* formats = panel->findChildren<QComboBox*>().value(0);
  auto* warning = panel->findChild<QLabel*>("exportWarningLabel");
  ASSERT_TRUE(formats && warning);
  const int raw = formats->findData(static_cast<int>(ZQLScenesController::RawFile));
  ASSERT_GE(raw, 0);
  EXPECT_EQ(formats->itemText(raw).toStdString(), "RAW decrypted .zql file");
  EXPECT_EQ(formats->currentData().toInt(), ZQLScenesController::Sound) << "no video: the sound entry";
  EXPECT_TRUE(warning->isHidden()) << "the sound entry has no warning";
  formats->setCurrentIndex(raw);
  EXPECT_FALSE(warning->isHidden());
  EXPECT_EQ(warning->text().toStdString(), "Warning: The exported file will NOT be encrypted.");
  CloseExportPanel();

  Export("inside", ZQLScenesController::RawFile, output / "open.zql");
  const std::filesystem::path clip = output / "open.zql";
  ASSERT_TRUE(std::filesystem::is_regular_file(clip));
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(clip.string()), FileVersion::Storage_Version_4_0);
  const std::vector<ZqTimestamp> opened = AudioBlockTimes(clip);
  ASSERT_FALSE(opened.empty()) << "read without a key";
  EXPECT_EQ(opened.front(), blocks.at(86));
  EXPECT_EQ(opened.back(), blocks.at(258));
}

// The media-renderer export is offered once the renderer's desktop entry lies in the user's
// applications folder; an id that would lead out of the folder is not looked up.
TEST_F(ZQLScenesPaneExportTest, TheMediaRendererIsFoundByItsDesktopEntry) {
  ASSERT_NE(ZqEngine::GetMainModule().GetProductId(), 0u);
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  media_renderer_export::Settings settings = media_renderer_export::Settings::Defaults();
  const auto offered = [&](const std::string& id) {
    settings.rendererDesktopId = id;
    pane->setMediaRendererSettings(settings);
    QWidget* panel = OpenExportPanel("inside");
    EXPECT_NE(panel, nullptr);
    if (panel == nullptr) return false;
    const auto* renderer = panel->findChild<QCheckBox*>("exportForMediaRendererButton");
    const auto* sources = panel->findChild<QCheckBox*>("sourceFilesIntoMediaRendererExport");
    EXPECT_TRUE(renderer && sources);
    const bool shown = renderer != nullptr && !renderer->isHidden();
    EXPECT_EQ(sources != nullptr && !sources->isHidden(), shown);
    CloseExportPanel();
    return shown;
  };
  EXPECT_FALSE(offered("com.example.SceneRenderer")) << "not installed";
  std::filesystem::create_directories(std::filesystem::path(data) / "applications");
  ZqTestTempFolder::WriteFile(std::filesystem::path(data) / "applications/com.example.SceneRenderer.desktop",
                              "[Desktop Entry]\nType=Application\nName=Scene renderer\nExec=true\n");
  EXPECT_TRUE(offered("com.example.SceneRenderer"));
  EXPECT_TRUE(offered("com.example.SceneRenderer.desktop"));
  EXPECT_FALSE(offered("../applications/com.example.SceneRenderer"));
  EXPECT_FALSE(offered(""));
}

class ZQLScenesPaneProduct0Test : public ZQLScenesPaneExportTest {
 protected:
  void SetUp() override {
    demo.productId = 0;
    ZQLScenesPaneExportTest::SetUp();
  }
};

// Product 0 offers no media-renderer export, installed or not.
TEST_F(ZQLScenesPaneProduct0Test, NoMediaRendererExportIsOffered) {
  ASSERT_EQ(ZqEngine::GetMainModule().GetProductId(), 0u);
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  std::filesystem::create_directories(std::filesystem::path(data) / "applications");
  ZqTestTempFolder::WriteFile(std::filesystem::path(data) / "applications/com.example.SceneRenderer.desktop",
                              "[Desktop Entry]\nType=Application\nName=Scene renderer\nExec=true\n");
  media_renderer_export::Settings settings = media_renderer_export::Settings::Defaults();
  settings.rendererDesktopId = "com.example.SceneRenderer";
  pane->setMediaRendererSettings(settings);
  QWidget* panel = OpenExportPanel("inside");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->findChild<QCheckBox*>("exportForMediaRendererButton")->isHidden());
  CloseExportPanel();
}

}  // namespace

}  // namespace zqlscenes_pane_export_test
