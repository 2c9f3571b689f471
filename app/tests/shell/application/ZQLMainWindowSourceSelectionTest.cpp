// Choosing sources in the main window over the demo simulation with xdotool: a recording
// played and left for the live array again, and one click on a recording in the recordings
// panel.
#include "ListeningDemoWindowFixture.h"

#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>

#include <QListWidget>
#include <QPushButton>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace zqlmain_window_source_selection_test {

namespace {

using namespace demowindow;

class ZQLMainWindowSourceSelectionTest : public DemoWindowTest {
 protected:
  std::shared_ptr<SignalPathSessionResource> SignalPath() {
    return GetSession()->GetSessionResource<SignalPathSessionResource>();
  }
};

// The live spectrum comes back when the live array is chosen again after a recording.
TEST_F(ZQLMainWindowSourceSelectionTest, TheLiveSpectrumComesBackAfterARecordingIsLeft) {
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    ASSERT_TRUE(main && main->fftValueTransformer());
    std::atomic<int> spectra{0};
    const ZqScopedConnection counted =
        ZqScopedConnection::Create(main->fftValueTransformer()->ConnectToFFTValueSetUpdated(
            [&](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
              if (set) ++spectra;
            }));
    ASSERT_TRUE(Settles([&] { return spectra.load() >= 5; })) << "the live spectrum";
    const QPoint row = ShowTheDemoRecording(application);
    Xdotool("mousemove " + std::to_string(row.x()) + " " + std::to_string(row.y()) + " click --repeat 2 1");
    ASSERT_TRUE(Settles([&] { return SignalPath()->GetSelectedResourceKey() == FileSessionResource::kResourceKey; }))
        << "the double click plays the recording";
    spectra = 0;
    ASSERT_TRUE(Settles([&] { return spectra.load() >= 5; })) << "the recording's spectrum";

    QPushButton* live = application.sourceBrowserPane()->liveMenuItem();
    ASSERT_TRUE(live->isEnabled());
    Click(live->mapToGlobal(live->rect().center()));
    ASSERT_TRUE(Settles([&] { return SignalPath()->GetSelectedResourceKey() == LiveSessionResource::kResourceKey; }));
    spectra = 0;
    EXPECT_TRUE(Settles([&] { return spectra.load() >= 5; }, std::chrono::seconds(20))) << "the live spectrum again";
  });
}

}  // namespace

namespace {

// One click on a recording shows its preview and selects nothing else: the window stays on it.
TEST_F(ZQLMainWindowSourceSelectionTest, OneClickOnARecordingShowsItsPreviewOnce) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1));
    const QPoint row = ShowTheDemoRecording(application);
    std::mutex mutex;
    std::vector<std::string> selections;
    const ZqScopedConnection recorded =
        SignalPath()->ConnectToSelectedSourceChangedSignal([&](ZqKeyValueList selection) {
          std::lock_guard<std::mutex> lock(mutex);
          selections.push_back(selection.Get("selectedsource").GetString());
        });
    ZQLSourcesPreviewViewController* preview = application.sourceBrowserPane()->previewController();
    Click(row);
    ASSERT_TRUE(Settles([&] { return preview->selectedItems().size() == 1 && preview->isVisible(); }))
        << "the click shows the preview";
    // As long as the window could take to change its mind.
    Settles([&] { return false; }, std::chrono::seconds(4));
    EXPECT_TRUE(preview->isVisible());
    std::lock_guard<std::mutex> lock(mutex);
    std::string seen;
    for (const std::string& selection : selections) seen += selection + " ";
    EXPECT_TRUE(selections.empty()) << seen;
  });
}

}  // namespace

namespace {

// Where the connected arrays' web view cannot run (here: no web components), the panel lists
// the live arrays by their names, as the live details name them.
TEST_F(ZQLMainWindowSourceSelectionTest, TheConnectedArraysAreListedByName) {
  RunWindow([&](ZQLCocoaApplication& application) {
    QListWidget* arrays = application.sourceBrowserPane()->arrayBrowserContainerView();
    ASSERT_NE(arrays, nullptr);
    ASSERT_TRUE(Settles([&] { return arrays->count() == 1; }));
    EXPECT_EQ(arrays->item(0)->text().toStdString(), "VRC-Spiral64 Simulated");
  });
}

}  // namespace

}  // namespace zqlmain_window_source_selection_test
