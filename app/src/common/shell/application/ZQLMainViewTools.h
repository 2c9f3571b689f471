#pragma once

// The main view's tools in the window: the playback bar under the picture (playback, speed, time
// weighting, band filter, volume, time and level), the environment and spectrum controls
// (temperature and speed of sound, focus distance, band view, weighting, view preferences,
// camera-view actions, spectrogram) and their menu twins, bound to the toolkit-free
// controllers. A segmented control and its menu items share checkable actions of one group.
#include <QObject>

#include <memory>
#include <utility>
#include <vector>

class QBoxLayout;
class QMainWindow;
class QMenuBar;
class QOpenGLWidget;
class QWidget;
class ZQLCocoaControlViewController;
class ZQLMainButtonBarController;
class ZQLTimelineViewController;
class ZQLViewPreferencesController;

class ZQLMainViewTools : public QObject {
  Q_OBJECT

 public:
  // Builds the bars (children of the window's widgets, placed by the caller) and the menus,
  // and sets the controllers' outlets. The controllers must outlive nothing here: the
  // adapters are children of their widgets.
  ZQLMainViewTools(QMainWindow& window, QMenuBar& menuBar, QOpenGLWidget& mainView,
                   ZQLCocoaControlViewController& mainController, std::shared_ptr<ZQLMainButtonBarController> bar);
  ~ZQLMainViewTools() override;

  // The playback controls, laid out in a row.
  QWidget* playbackBar() const { return mPlaybackBar; }
  // The environment and spectrum controls, in as many rows over the area as its width needs; the
  // area gives way to them, so that the picture's own controls along its top edge stay in sight.
  QWidget* environmentBar() const { return mEnvironmentBar; }
  // Puts the bar into the column that holds the area, over it.
  void placeAbove(QWidget& area, QBoxLayout& column);
  std::shared_ptr<ZQLViewPreferencesController> viewPreferences() const { return mViewPreferences; }
  // The timeline's share of the bar and the menus: the marker-area controls (clear, zoom to,
  // edit in a popover) beside the time display, the ruler following the display's mode, and
  // lock-follow, zoom and the marker-area items in a "Timeline" menu. The timeline outlives
  // the tools.
  void attachTimeline(ZQLTimelineViewController& timeline, QMenuBar& menuBar);

 private:
  void BuildPlaybackBar(QMenuBar& menuBar);
  void BuildEnvironmentBar(QMenuBar& menuBar, QOpenGLWidget& mainView);

  QMainWindow& mWindow;
  ZQLCocoaControlViewController& mMain;
  std::shared_ptr<ZQLMainButtonBarController> mBar;
  std::shared_ptr<ZQLViewPreferencesController> mViewPreferences;
  QWidget* mPlaybackBar = nullptr;
  QWidget* mEnvironmentBar = nullptr;
  // Makes an adapter that lives as long as the tools.
  template <typename Adapter, typename... Args>
  Adapter* Keep(Args&&... args) {
    auto adapter = std::make_shared<Adapter>(std::forward<Args>(args)...);
    mAdapters.push_back(adapter);
    return adapter.get();
  }

  std::vector<std::shared_ptr<void>> mAdapters;
};
