#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <mutex>
#include <string>

class SignalPathSessionResource;
class StreamGroupSource;

// The sensor panel's two dials with their captions, as the controller drives them. Main thread.
class ZQLSensorPanelView {
 public:
  virtual ~ZQLSensorPanelView() = default;
  virtual void setPanelHidden(bool hidden) = 0;
  // Input 1 or 2.
  virtual void setInputCaption(int input, const std::string& caption) = 0;
  virtual void setInputValue(int input, double value) = 0;
  // The dial's kind: 0 none, 1 rev/min, 2 mph, 3 Km/h.
  virtual void setInputType(int input, int sensorType) = 0;
};

// The panel of the arrays' pulse inputs (RPM): one dial and caption per input, "Input 1" until a
// value is known, "Input 1: ----" while one is being computed and "Input 1: %.0f" once it is
// there. The panel shows while the selected source has an array with pulse inputs and hides
// otherwise; a new source starts both inputs again at "Input 1" and 0, with the dial's kind from
// the inputs' settings of that source ("SensorKeys" of its sensor stream). The values are those
// of a paused recording: when the recording plays again they go back to "Input 1" and 0.
//
// The texts and values change at once on any thread; the view follows on the main thread. The
// view is not owned: it detaches itself (setView(nullptr)) before it goes.
class ZQLSensorViewController : public ZQLSubController, public std::enable_shared_from_this<ZQLSensorViewController> {
 public:
  ZQLSensorViewController();
  ~ZQLSensorViewController() override;

  // Follows the selected source of the session's signal path. Main thread.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;

  // Brings the view up to the panel's state. Main thread.
  void setView(ZQLSensorPanelView* view);

  // Input 1 or 2; other inputs change nothing.
  void setSensorInProcessingState(int input);
  void setSensorValue(double value, int input);
  // The input's caption ("Input 1" before anything was shown).
  std::string inputText(int input) const;
  double inputValue(int input) const;
  // The dial's kind of the input (see ZQLSensorPanelView::setInputType).
  int inputType(int input) const;
  // Whether the selected source has pulse inputs.
  bool panelShown() const;

  // Reads the inputs of the signal path's main source. Main thread.
  void selectedSourceChanged();
  // Shows the pulse inputs of the source's first array that has them; none hides the panel.
  // Main thread.
  void showInputsOf(const std::shared_ptr<StreamGroupSource>& source);
  // "Playing" starts both inputs again; other states keep the values. Main thread.
  void playbackStateChanged(const std::string& state);

 private:
  void ShowOnMainThread();

  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  ZqScopedConnection mSourceConnection;
  ZqScopedConnection mPlaybackConnection;
  ZQLSensorPanelView* mView = nullptr;  // main thread only

  mutable std::mutex mMutex;  // guards the panel's state below
  std::string mTexts[2];
  double mValues[2] = {0.0, 0.0};
  int mTypes[2] = {0, 0};
  bool mShown = false;
};
