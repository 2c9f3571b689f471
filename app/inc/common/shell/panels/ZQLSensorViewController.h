#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class FileSessionResource;
class RpmSessionResource;
class SensorAverager;
class SensorSessionResource;
class SignalPathSessionResource;
class StreamGroupSource;
class ZqKeyValueList;

// Opens the order analysis of a recorded stretch in its window, for the sensor panel. Main
// thread.
class ZQLOrderAnalysisOpener {
 public:
  virtual ~ZQLOrderAnalysisOpener() = default;
  // onClose runs on the main thread once the window has closed.
  virtual void openAnalysis(std::shared_ptr<Session> session, ZqTimestamp start, ZqTimestamp end,
                            std::shared_ptr<SensorDescription::SensorInstance> sensor, const std::string& arraySerial,
                            std::function<void()> onClose) = 0;
  // Closes an open window (its close callback runs); nothing without one.
  virtual void closeAnalysis() = 0;
};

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
  // The settings' popover, its array selector, the analysis controls and the 60 Hz poll; the
  // defaults do nothing, for views without them.
  // The end of the dial's scale (clamped by the dial) and the end as the dial keeps it.
  virtual void setInputMax(int /*input*/, double /*maximum*/) {}
  virtual double inputMax(int /*input*/) const { return 0.0; }
  // The array serial numbers to choose from; shown only with more than one group.
  virtual void setArraySerials(const std::vector<std::string>& /*serials*/, bool /*shown*/) {}
  virtual void selectArraySerial(int /*index*/) {}
  // The chosen serial, empty without one.
  virtual std::string selectedArraySerial() const { return {}; }
  // Segment 0 of the input's analysis control.
  virtual void setAnalysisEnabled(int /*input*/, bool /*enabled*/) {}
  virtual void setAnalysisSelected(int /*input*/, bool /*selected*/) {}
  virtual void setConfigEnabled(int /*input*/, bool /*enabled*/) {}
  // The popover of an input's settings: shown under the input's dial, or closed (0).
  virtual void showPopover(int /*input*/) {}
  virtual int popoverInput() const { return 0; }
  // The popover's fields: the kind (0 rev/min, 1 Km/h, 2 mph), the scale end ("%.0f"), the
  // pulses per round ("%.2f") with what they are, and the averaging time.
  virtual void setPopoverFields(int /*kindIndex*/, const std::string& /*rangeEnd*/, const std::string& /*rounds*/,
                                const std::string& /*roundsDescription*/, const std::string& /*averagingTime*/) {}
  virtual void setPopoverKindAndRoundsEnabled(bool /*enabled*/) {}
  // Why the last entry was refused; empty clears it.
  virtual void setPopoverMessage(const std::string& /*message*/) {}
  // Runs the controller's timerUpdateViews 60 times a second while active.
  virtual void setTimerActive(bool /*active*/) {}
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

  // The panel's behaviour over the session's sensor resource; main thread.
  void setAnalysisOpener(std::shared_ptr<ZQLOrderAnalysisOpener> opener) { mAnalysisOpener = std::move(opener); }
  // Where the panel reads the timeline selection when an analysis opens (else the stored one).
  void setSelectionSource(std::function<std::pair<ZqTimestamp, ZqTimestamp>()> source) {
    mSelectionSource = std::move(source);
  }
  void setSelectedArea(ZqTimestamp start, ZqTimestamp end);
  // Messages to the user (title, text); default: the engine's user-error handler.
  void setErrorDisplay(std::function<void(const std::string&, const std::string&)> display) {
    mErrorDisplay = std::move(display);
  }
  // The timeline's array for its sensor tracks.
  void setArraySelectedHandler(std::function<void(const std::string&)> handler) { mArraySelected = std::move(handler); }
  void selectedSourceChanged(const ZqKeyValueList& change);
  void updateSelectedArray();
  void arraySelectorChanged() { updateSelectedArray(); }
  void sensorDataChanged();
  void timerUpdateViews();
  // The dial (input 1 or 2) was clicked: opens or closes its popover.
  void sensorInputButtonPressed(int input);
  void sensorSelectionChanged(int index);
  void roundsPerSecondChanged(const std::string& text);
  void averagingTimeChanged(const std::string& text);
  void sensorRangeEndChanged(const std::string& text);
  // Segment 0 of input 1's or 2's analysis control is now selected or not.
  void analysisControlsClick(int input, bool selected);
  const std::string& source() const { return mSource; }
  const std::string& selectedSerial() const { return mSelectedArraySerial; }
  bool timerRunning() const { return mTimerActive; }
  bool analysisOpen() const { return mAnalysisOpen; }
  const std::shared_ptr<const SensorDescription::SensorInstance>& sensor(int input) const {
    return input == 2 ? mSensor2 : mSensor1;
  }

  static constexpr const char* kLive = "com.brellix.session.LiveSessionResource";
  static constexpr const char* kFile = "com.brellix.session.FileSessionResource";
  static constexpr const char* kNone = "SourceNone";

 private:
  void ShowOnMainThread();
  std::shared_ptr<SensorAverager> AveragerOf(int input) const;
  void EnableControls();
  void SetTimerActive(bool active);
  void ShowError(const std::string& title, const std::string& text);
  void WriteParameter(const std::string& key, double value);
  void SetCaption(int input, const std::string& text);
  void SetValue(int input, double value);

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<SensorSessionResource> mSensorResource;
  std::shared_ptr<FileSessionResource> mFileResource;
  std::shared_ptr<RpmSessionResource> mRpmResource;
  std::string mSource = kNone;
  std::string mPlaybackState = "Playing";
  std::string mSelectedArraySerial;
  bool mForceUpdateUi = false;
  bool mHasAutoUpdatedArraySelector = true;
  bool mTimerActive = false;
  bool mAnalysisOpen = false;
  int mAnalysisInput = 0;
  int mSelectedInput = 0;
  std::vector<std::string> mArraySerials;
  std::shared_ptr<const SensorDescription::SensorInstance> mSensor1;
  std::shared_ptr<const SensorDescription::SensorInstance> mSensor2;
  ZqTimestamp mSelectionStart;
  ZqTimestamp mSelectionEnd;
  std::shared_ptr<ZQLOrderAnalysisOpener> mAnalysisOpener;
  std::function<std::pair<ZqTimestamp, ZqTimestamp>()> mSelectionSource;
  std::function<void(const std::string&, const std::string&)> mErrorDisplay;
  std::function<void(const std::string&)> mArraySelected;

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
