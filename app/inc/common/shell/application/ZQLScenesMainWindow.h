#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <utility>

class ZQLAudioStackController;
class ZQLCocoaControlViewController;
class ZQLMainButtonBarController;
class ZQLTimelineViewController;
struct ZQLScenesMainWindowLook;

// The main window's controls that the scenes pane switches as its state changes: the playback
// bar, the timeline, the sound-map view and the listening controls. Controls that are gone or
// missing are left out. Main thread.
struct ZQLScenesMainWindow {
  std::weak_ptr<ZQLMainButtonBarController> bar;
  std::weak_ptr<ZQLTimelineViewController> timeline;
  std::weak_ptr<ZQLCocoaControlViewController> main;
  std::weak_ptr<ZQLAudioStackController> audioStack;

  // `range`: the active scene's, selected on the timeline when the look asks for it.
  void apply(const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp> range) const;
};
