#pragma once

#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class SpectrogramView;

// What the window gives the panel: the user's settings of the previous window, and where the
// panel registers its data and settings sinks.
struct SpectrogramModel {
  using DataSink = std::function<void(std::shared_ptr<SpectrogramData>)>;
  using SettingsSink = std::function<void(float, float, int64_t)>;
  SpectrogramUISettings initialUISettings;
  std::function<void(DataSink)> onData;
  std::function<void(SettingsSink)> onSettings;
};

// The content of the spectrogram window: the view between a vertical gain slider (0 to 100 dB)
// and a column with the labelled frequencies and the two range fields; below, the export button
// (its icon alone, at 80 % opacity) and the switches "Logarithmic scale" and "Show only selected
// frequency range". It keeps the window's whole user state, turns what the controller delivers
// into the view's data and settings, and reports the user's choices when it leaves the screen.
//
// Threads: everything on the main thread, except the two sinks, which the controller calls on
// the spectrum thread and on the thread that changed the equaliser or weighting: they only store
// the newest value and hand it to the main thread, never waiting for it.
class SpectrogramPanelView : public QWidget {
  Q_OBJECT

 public:
  SpectrogramPanelView(SpectrogramModel model, std::function<void()> takeSnapshot,
                       std::function<void(SpectrogramUISettings)> onClosed, QWidget* parent = nullptr);
  ~SpectrogramPanelView() override;

  // On screen: applies the initial settings and registers the sinks (once).
  void panelAppeared();
  // Off screen: releases the matrix held and sends the close report (once).
  void panelDisappeared();
  // The close report of that state: the user's own range truncated to whole hertz.
  static SpectrogramUISettings closeReport(const SpectrogramFrequencyRange& range, double dynamicGain,
                                           bool logarithmicScale, bool showOnlySelected);

  // The sinks, any thread.
  void receiveSpectrogramData(std::shared_ptr<SpectrogramData> data);
  void receiveSpectrogramSettings(float minimumHz, float maximumHz, int64_t weighting);
  // Main thread: applies what the sinks stored (runs by itself soon after they were called).
  void applyDelivered();

  // Field submissions, as the return key in the fields does them.
  void submitMinimum();
  void submitMaximum();

  std::shared_ptr<SpectrogramData> spectrogramData() const { return mSpectrogramData; }
  const SpectrogramSettings& spectrogramSettings() const { return mSpectrogramSettings; }
  const SpectrogramFrequencyRange& frequencyRange() const { return mFrequencyRange; }
  int64_t minFreqInt() const { return mMinFreqInt; }
  int64_t maxFreqInt() const { return mMaxFreqInt; }
  double dynamicGain() const { return mDynamicGain; }
  bool hasInitialDynamicGain() const { return mHasInitialDynamicGain; }
  bool logarithmicScale() const { return mLogarithmicScale; }
  bool showOnlySelectedFrequencies() const { return mShowOnlySelectedFrequencies; }
  const std::optional<FrequencyPosition>& hoveredFrequency() const { return mHoveredFrequency; }
  const std::vector<FrequencyPosition>& frequencyLabels() const { return mFrequencyLabels; }
  int borderWidth() const { return mBorderWidth; }

  SpectrogramView* view() const { return mView; }
  QSlider* gainSlider() const { return mGainSlider; }
  QLineEdit* minimumField() const { return mMinimumField; }
  QLineEdit* maximumField() const { return mMaximumField; }
  QCheckBox* logarithmicSwitch() const { return mLogarithmicSwitch; }
  QCheckBox* selectedRangeSwitch() const { return mSelectedRangeSwitch; }
  QToolButton* exportButton() const { return mExportButton; }
  QLabel* hoverReadout() const { return mHoverReadout; }
  std::vector<QLabel*> labelTexts() const { return mLabelTexts; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Inbox;

  void setDynamicGain(double gain);
  void setLogarithmicScale(bool logarithmic);
  void setShowOnlySelectedFrequencies(bool show);
  void setMinFreqInt(int64_t value);
  void setMaxFreqInt(int64_t value);
  void setSpectrogramSettings(const SpectrogramSettings& settings);
  void setHoveredFrequency(std::optional<FrequencyPosition> position);
  void setFrequencyLabels(std::vector<FrequencyPosition> labels);
  void layoutLabelColumn();

  SpectrogramModel mModel;
  std::function<void()> mTakeSnapshot;
  std::function<void(SpectrogramUISettings)> mOnClosed;
  std::shared_ptr<SpectrogramData> mSpectrogramData;
  SpectrogramSettings mSpectrogramSettings;
  SpectrogramFrequencyRange mFrequencyRange;
  int64_t mMinFreqInt = 20;
  int64_t mMaxFreqInt = 20000;
  std::optional<FrequencyPosition> mHoveredFrequency;
  std::vector<FrequencyPosition> mFrequencyLabels;
  double mDynamicGain = 50.0;
  bool mHasInitialDynamicGain = false;
  bool mLogarithmicScale = true;
  bool mShowOnlySelectedFrequencies = false;

  bool mAppeared = false;
  bool mDisappeared = false;
  int mBorderWidth = 1;
  std::shared_ptr<Inbox> mInbox;
  SpectrogramView* mView = nullptr;
  QFrame* mViewFrame = nullptr;
  QWidget* mLabelColumn = nullptr;
  QSlider* mGainSlider = nullptr;
  QLineEdit* mMinimumField = nullptr;
  QLineEdit* mMaximumField = nullptr;
  QCheckBox* mLogarithmicSwitch = nullptr;
  QCheckBox* mSelectedRangeSwitch = nullptr;
  QToolButton* mExportButton = nullptr;
  QLabel* mHoverReadout = nullptr;
  std::vector<QLabel*> mLabelTexts;
};
