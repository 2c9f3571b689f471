#pragma once

#include <shell/glue/ZQLControlViews.h>
#include <shell/listening/ZQLSpectrumPaths.h>

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZQLFrequencyPlotBox;
class ZQLPlotCurve;

// The view of the spectrum panels: its curves over a frequency plot box (background, axes,
// labels and every conversion), the frequency selection highlighted, the hovered frequency or
// the spectrum's peak marked with a readout, optionally dimmed and with a one-line message.
// Pointer and keys are reported through four callbacks; modifier flags use the bits Shift
// 0x20000, Control 0x40000, Option (Alt) 0x80000 and Command (Meta) 0x100000. Dragging
// vertically moves the value scale. Main thread.
class ZQLSpectrumPlotView : public QWidget, public ZQLSnapshotView {
  Q_OBJECT

 public:
  static constexpr int kHeight = 150;
  static constexpr uint64_t kShift = 0x20000;
  static constexpr uint64_t kControl = 0x40000;
  static constexpr uint64_t kOption = 0x80000;
  static constexpr uint64_t kCommand = 0x100000;
  static constexpr uint64_t kModifierMask = 0xffff0000;

  // (curve hit or none, lower Hz, upper Hz).
  using FrequencyClickedCallback = std::function<void(std::shared_ptr<ZQLPlotCurve>, double, double)>;
  // (modifier flags, frequency Hz, value in the box's unit).
  using FrequencyHoverCallback = std::function<void(uint64_t, double, double)>;

  explicit ZQLSpectrumPlotView(QWidget* parent = nullptr);
  ~ZQLSpectrumPlotView() override;

  // The default: a dB box of -60 to 60 (drag -78 to 126), lines every 12 dB, 22 Hz to 22720 Hz.
  static std::shared_ptr<ZQLFrequencyPlotBox> DefaultPlotBox();

  const std::shared_ptr<ZQLFrequencyPlotBox>& plotBox() const { return mPlotBox; }
  void setPlotBox(std::shared_ptr<ZQLFrequencyPlotBox> box);
  const std::vector<std::shared_ptr<ZQLPlotCurve>>& curves() const { return mCurves; }
  void clearPlots();
  void appendPlot(std::shared_ptr<ZQLPlotCurve> curve);

  bool isDimmed() const { return mIsDimmed; }
  void setDimmed(bool dimmed);
  const std::string& message() const { return mMessage; }
  void setMessage(const std::string& message);
  void setFrequencySelectionFrom(double startHz, double endHz);
  void clearFrequencySelection();
  bool frequencyRangeSelected() const { return mFrequencyRangeSelected; }
  double frequencySelectedStart() const { return mFrequencySelectedStart; }
  double frequencySelectedEnd() const { return mFrequencySelectedEnd; }

  void setFrequencyClickedCallback(FrequencyClickedCallback callback) {
    mFrequencyClickedCallback = std::move(callback);
  }
  void setFrequencyShiftHoverCallback(FrequencyHoverCallback callback) {
    mFrequencyHoverCallback = std::move(callback);
  }
  void setMouseEnteredCallback(std::function<void()> callback) { mMouseEnteredCallback = std::move(callback); }
  void setMouseExitedCallback(std::function<void()> callback) { mMouseExitedCallback = std::move(callback); }

  // The modifier flags of the last mouse press.
  uint64_t lastEventFlags() const { return mLastEventFlags; }
  bool disableEvents() const { return mDisableEvents; }
  void setDisableEvents(bool disable) { mDisableEvents = disable; }

  // The geometry of the curves in this view's box.
  int32_t valueIndexForFrequency(double frequencyHz, const ZQLPlotCurve& curve) const;
  // The bands of the first curve overlapping [a, b]; empty without a curve.
  ZQLSpectrumPaths::Bands calculateFrequencyAndDecibelValueFromFrequency(double a, double b) const;
  bool snapFrequency(double& frequencyHz, double& value, const ZQLPlotCurve& curve) const;

  // The point the indicator shows (frequency -1: none) and whether the pointer is inside.
  double hoverFrequency() const { return mHoverFrequency; }
  double hoverValue() const { return mHoverValue; }
  double mouseFrequency() const { return mMouseFrequency; }
  // The readout text of the indicator ("%.1f Hz / " and the value); empty when none is shown.
  std::string indicatorText();

  // The plot as shown, 4 bytes per pixel (RGBA), rows top-down.
  std::shared_ptr<RawRgbImage> snapshot() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void SyncFrame() const;
  void flagsChanged(uint64_t flags);
  void mouseMovedTo(QPointF point);
  void updateHoverValue();
  void updateMaxValueShow();
  void drawFrequencyIndicationLine(QPainter& painter);
  void drawCurve(QPainter& painter, const ZQLPlotCurve& curve, double selectionStart, double selectionEnd);
  const ZQLPlotCurve* hoverCurve() const;

  std::shared_ptr<ZQLFrequencyPlotBox> mPlotBox;
  std::vector<std::shared_ptr<ZQLPlotCurve>> mCurves;
  FrequencyClickedCallback mFrequencyClickedCallback;
  FrequencyHoverCallback mFrequencyHoverCallback;
  std::function<void()> mMouseEnteredCallback;
  std::function<void()> mMouseExitedCallback;
  bool mFrequencyRangeSelected = false;
  double mFrequencySelectedStart = 0.0;
  double mFrequencySelectedEnd = 0.0;
  double mMouseFrequency = -1.0;
  double mMouseValue = 0.0;
  bool mAlternateHover = false;
  uint64_t mHoverFlags = 0;
  double mHoverFrequency = -1.0;
  double mHoverValue = -1000.0;
  bool mHoverValuesValid = false;
  bool mHoverUpdateRequested = false;
  bool mIsDimmed = false;
  std::string mMessage;
  bool mHoverActive = false;
  bool mDisableEvents = false;
  QPointF mLastDragPoint;
  uint64_t mLastEventFlags = 0;
};
