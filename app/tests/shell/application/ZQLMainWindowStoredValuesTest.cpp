// Recordings and scenes whose stored values no reader can use, opened in the main window over the
// program's demo simulation: an audio stream that gives 0 channels, a rate of 0 or a block of no
// samples is left out with an alert that names the value, and the rest of the recording plays
// on; a scene whose noise-cancelling filter has an order of 2147483647 is
// named as unreadable in the scenes pane, and the other scenes load.
#include "DemoWindowFixture.h"
#include "WindowSteps.h"

#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/widgets/ZQLWrappingLabel.h>

#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/session/FileSessionResource.h>
#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QAbstractButton>
#include <QMessageBox>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zqlmain_window_stored_values_test {

namespace {

using namespace demo_window_test;
using window_steps::Notice;

// Stamp of the first block of both groups, in nanoseconds; block n is stamped n times 10 ms after
// it, so the last one, block 299, lies 2.99 s later.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000LL;
// Title by which the alert is found and, after the click, by which its going is noticed.
constexpr const char* kLeftOut = "Some streams of this recording cannot be played";

// The three numbers go in as given, with no check here, so a case can store a 0 or a -3 as easily
// as a usable value.
ZqKeyValueList AudioStream(double rate, double samples, double channels) {
  return ZqKeyValueList{{"Type", ZqValue("Audio")},
                        {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                        {"SampleRate", ZqValue(rate)},
                        {"SamplesInBlock", ZqValue(samples)},
                        {"ChannelCount", ZqValue(channels)}};
}

// Three seconds of two audio groups: the first as the program records it, the second with the
// attributes given and blocks as they would be for one channel of 480 samples.
void WriteRecording(const std::filesystem::path& path, const ZqKeyValueList& damaged) {
  // The counts of groups and streams and all attributes are set before the first block is
  // appended, and the file is closed before the caller opens it in the window.
  StreamsStorageWriterInt16 writer;
  writer.Open(path.string());
  writer.SetStreamGroupCount(2);
  writer.SetStreamCount(0, 1);
  writer.SetStreamCount(1, 1);
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetGroupAttributes(1, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, AudioStream(48000.0, 480.0, 1.0));
  writer.SetStreamAttributes(StreamIdentifier{1, 0}, damaged);
  // 480 samples at 48000 Hz last 10 ms, which is the step between the block times below.
  std::vector<int16_t> tone(480);
  // A square wave of 48 samples a period, 24 at 3000 and 24 at -3000: 1 kHz at 48000 Hz.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 48) < 24 ? 3000 : -3000);
  // 300 blocks of 10 ms make the three seconds.
  for (int block = 0; block < 300; ++block) {
    const ZqTimestamp at(kStartNs + block * 10'000'000LL);
    // Both groups get the same samples at the same times, so the stream attributes are all that
    // sets the damaged group apart from the good one.
    for (uint64_t group : {0u, 1u}) {
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{group, 0}, at},
          ZqHeapDataBlock::CreateByCopyingData(tone.data(), tone.size() * sizeof(int16_t), std::nullopt)}));
    }
  }
  writer.Close();
}

class ZQLMainWindowStoredValuesTest : public DemoWindowTest {
 protected:
  ZQLMainWindowStoredValuesTest() : DemoWindowTest(1600, 1000) {}
  // Null when either cast fails, which the test checks before it uses the browser.
  std::shared_ptr<ZQLSourceBrowserViewController> Browser(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController) : nullptr;
  }
  std::shared_ptr<FileSessionResource> File() {
    return FindModule<RuvodezuCameraModule>(*engine)->GetSession()->GetSessionResource<FileSessionResource>();
  }
};

// Both parts run in one window: first the damaged recordings, one after another, then the demo
// simulation, which is opened, closed to have scenes written into it, and opened again.
TEST_F(ZQLMainWindowStoredValuesTest, ValuesNoReaderCanUseAreNamedAndTheRestPlays) {
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto browser = Browser(application);
    ASSERT_TRUE(browser);
    const std::filesystem::path folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    struct Case {
      // Also the recording's file name, so each case needs its own: "no rate" is written to "no
      // rate.zqlint16".
      const char* name;
      ZqKeyValueList damaged;
      std::string said;  // in the alert
    };
    // Each case spoils one value and keeps the other two at 48000, 480 or 1, so the alert can only
    // be about the spoiled one.
    const std::vector<Case> cases = {
        {"no channels", AudioStream(48000.0, 480.0, 0.0), "the ChannelCount 0 is out of range (from 1 to 1024)"},
        {"negative channels", AudioStream(48000.0, 480.0, -3.0),
         "the ChannelCount -3 is out of range (from 1 to 1024)"},
        {"no rate", AudioStream(0.0, 480.0, 1.0), "the SampleRate 0 is out of range (above 0, at most 1000000 Hz)"},
        {"no samples", AudioStream(48000.0, 0.0, 1.0), "the SamplesInBlock 0 is out of range (from 1 to 1048576)"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::filesystem::path recording = folder / (std::string(c.name) + ".zqlint16");
      WriteRecording(recording, c.damaged);
      browser->openFile(recording.string());
      QMessageBox* alert = nullptr;
      // The condition stores what it finds, so once the wait succeeds the alert is at hand for the
      // checks and the click below.
      ASSERT_TRUE(Settles([&] { return (alert = Notice(kLeftOut)) != nullptr; })) << "the window says so";
      const std::string text = alert->informativeText().toStdString();
      // Group 1 is the damaged one. For "no channels" the text looked for is "stream 0 of group 1
      // (Audio): AudioConfiguration: the ChannelCount 0 is out of range (from 1 to 1024)".
      EXPECT_NE(text.find("stream 0 of group 1 (Audio): AudioConfiguration: " + c.said), std::string::npos) << text;
      EXPECT_NE(text.find(recording.string()), std::string::npos) << text;
      ClickAt(*alert->buttons().value(0), alert->buttons().value(0)->rect().center());
      // The alert has to be gone before the next case, which looks for the same title and would
      // otherwise take this one for its own.
      ASSERT_TRUE(Settles([&] { return Notice(kLeftOut) == nullptr; }));
      // The rest plays: the audio clock moves the read position on.
      ASSERT_TRUE(Settles([&] { return browser->openedFile() == recording.string(); }));
      EXPECT_TRUE(Settles([&] { return File()->GetPlaybackState() == FileSessionResource::kPlaying; }));
      const int64_t first = File()->GetReadPosition().GetNanoSeconds();
      // More than 100 ms past the first reading, that is over ten blocks, so a position that
      // stands still or moves by a single block does not pass.
      EXPECT_TRUE(Settles([&] { return File()->GetReadPosition().GetNanoSeconds() > first + 100'000'000; }))
          << "playback advances";
    }

    // Scenes of the demo simulation played as a recording: one of a noise-cancelling filter no
    // filter could be, one as saved.
    const std::filesystem::path demo = PlaceDemoSimulation(folder);
    browser->openFile(demo.string());
    ASSERT_TRUE(Settles([&] { return browser->openedFile() == demo.string(); }));
    // The first synced source is taken next, and front() on an empty list is undefined.
    ASSERT_TRUE(Settles([&] { return !File()->GetStreamDataSynchronizer()->GetSyncedSources().empty(); }));
    const auto source = File()->GetStreamDataSynchronizer()->GetSyncedSources().front().source;
    // The scenes begin 0.5 after the start of the recording and end at 1.5, inside the stretch
    // that the source covers.
    const ZqTimestamp from = std::get<0>(File()->GetStartStopCurrentTimestamp()) + 0.5;
    // The scenes are written while the window has the simulation closed.
    browser->selectNoSource();
    // The details view going away is the sign that the simulation is closed; only then does the
    // scene manager open the same path.
    ASSERT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));
    // The manager lives only in this block and is gone before the window opens the simulation
    // again. Commas in here must stand inside round brackets, or the preprocessor splits the block
    // into several macro arguments.
    ASSERT_NO_THROW({
      SceneManager seeding(demo.string());
      seeding.LoadScenesInformation();
      for (const char* name : {"huge filter", "kept"}) {
        auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", from, from + 1.0, "");
        information->scene = ZqScene::CreateEmpty();
        information->scene->SetName(name);
        information->scene->CreateAndAddSource(
            ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, source->GetUniqueIdentifier()}, from, from + 1.0);
        // Both scenes get the same source, time span and temperature, so the filter added below is
        // what makes one of them unreadable.
        information->scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
        // Compared as a string, since == on two char pointers would compare addresses.
        if (std::string(name) == "huge filter") {
          // Building and saving the state must not throw; the order 2147483647 is refused only
          // when the scene is read back.
          information->scene->AddState(
              std::make_shared<AdaptiveNoiseCancellingNodeState>(2, 0, 2147483647u, 0.01f, 10u, 5u, 1e-10f));
        }
        seeding.AddScene(information);
      }
    });
    browser->openFile(demo.string());
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    // All conditions have to hold at the same moment. The row count is needed beside all_of, which
    // is true for an empty list.
    ASSERT_TRUE(Settles([&] {
      const auto& rows = controller.scenes();
      return controller.state() == ZQLScenesController::List && rows.size() == 1 &&
             std::all_of(rows.begin(), rows.end(), [](const ZQLScenesController::Row& row) { return row.loaded; }) &&
             controller.unreadableScenes().size() == 1;
    })) << "the kept scene loads, the other is left out: "
        << controller.scenes().size() << " rows, " << controller.unreadableScenes().size() << " unreadable, state "
        << static_cast<int>(controller.state());
    EXPECT_EQ(controller.scenes().front().information->name, "kept");
    EXPECT_EQ(scenes->unreadableLabel()->text().toStdString(), "Scene \"huge filter\" could not be read.");
    // The reason repeats the refused number, which shows that the scene was left out for the
    // filter's order and not for something else.
    EXPECT_NE(controller.unreadableScenes().front().reason.find("Invalid order: 2147483647"), std::string::npos)
        << controller.unreadableScenes().front().reason;
  });
}

}  // namespace

}  // namespace zqlmain_window_stored_values_test
