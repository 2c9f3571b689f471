// The timeline's play-head tick (what its 60 Hz timer runs, and the redraw of the scroller it
// causes) with four sound level tracks over a 10-minute recording; divide by 16.7 ms for the
// share of a 60 Hz frame. Each tick reads the playback's position and moves the play-head; with
// lock-follow on, the window pages forward as playback leaves it, which lays out the ruler and
// the four tracks again. "Paging" advances playback by a frame per tick (a page every ~10 s, so
// every 600 ticks); "EveryTickPages" jumps a whole window per tick. Qt's offscreen platform.
#include "stream/block/SeekableTestFakes.h"

#include <shell/controls/ZQLScroller.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "bench-timeline";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

struct Timeline {
  Timeline() {
    Application();
    const ZqTimestamp start(1'700'000'000'000'000'000LL);
    source = std::make_shared<FakeSeekableSource>(start, start + 600.0);
    auto group = source->AddGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio")));
    group->AddStream("Audio");
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({source}));
    session->AddSessionResource(file);
    controller->setSession(session, nullptr);
    controller->view()->resize(1280, 300);
    controller->view()->show();
    controller->selectedSourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(FileSessionResource::kResourceKey)},
                                                     {"streamGroupSourceIdentifier", ZqValue(std::string("*"))}});
    // Three more tracks beside the recording's own.
    for (int i = 0; i < 3; ++i) {
      controller->contentView()->addTrackWithTileProvider(
          std::make_shared<ZQLAudioTrackTileProvider>(source, StreamIdentifier{0, 0}), "Sound level indication");
    }
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  ~Timeline() {
    controller->willClearSession();
    controller->clearSession();
  }

  std::shared_ptr<FakeSeekableSource> source;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLTimelineViewController> controller = std::make_shared<ZQLTimelineViewController>();
};

void Tick(benchmark::State& state, double secondsPerTick) {
  Timeline timeline;
  const ZqTimestamp start = timeline.source->GetStartPosition();
  double position = 0;
  for (auto _ : state) {
    position += secondsPerTick;
    if (position > 590) position = 0;
    timeline.source->JumpToPosition(start + position, {});
    timeline.controller->overlayUpdateTimer();
    // The frame after it: the scroller reports a moved window when it draws, and the ruler, the
    // tracks and the overlay follow.
    timeline.controller->horizontalScroller()->repaint();
    QApplication::processEvents();
  }
}

void BM_PlayHeadTickPaging(benchmark::State& state) { Tick(state, 1.0 / 60); }
void BM_PlayHeadTickEveryTickPages(benchmark::State& state) { Tick(state, 10.5); }

BENCHMARK(BM_PlayHeadTickPaging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayHeadTickEveryTickPages)->Unit(benchmark::kMicrosecond);

}  // namespace
