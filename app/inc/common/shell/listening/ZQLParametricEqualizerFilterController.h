#pragma once

#include <shell/listening/ZQLParametricEqualizerView.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QPointF>
#include <QPointer>

#include <memory>

class EqCutoffFilter;
class EqFilter;
class EqGainFilter;
class EqPeakFilter;
class ParametricEqualizerConfig;
class QAbstractButton;
class QLabel;
class QSlider;
class QWidget;
class ZQLParametricEqualizerHandle;

// The editor of one equaliser filter: it owns the filter's handle in the equaliser view, turns
// drags of the handle into changes of the filter, keeps the handle's position in step with the
// filter (the handle never follows the cursor by itself: a change of the filter moves it), and
// shows the filter's settings popover while the handle is selected. Made with create() of a
// subclass; it lives as long as its filter is shown and removes its handle when it goes. Main
// thread; the filter's changes may come from any thread and move to the main thread.
class ZQLParametricEqualizerFilterController
    : public std::enable_shared_from_this<ZQLParametricEqualizerFilterController> {
 public:
  using AsymptoticFunction = ZQLParametricEqualizerView::AsymptoticFunction;
  static constexpr const char* kPrimaryHandleAssignedTwice =
      "Primary handle property can only be assigned once. "
      "(-[ZQLParametricEqualizerFilterController setPrimaryHandle:])";

  virtual ~ZQLParametricEqualizerFilterController();
  ZQLParametricEqualizerFilterController(const ZQLParametricEqualizerFilterController&) = delete;
  ZQLParametricEqualizerFilterController& operator=(const ZQLParametricEqualizerFilterController&) = delete;

  ZQLParametricEqualizerView* view() const { return mView.data(); }
  std::shared_ptr<ParametricEqualizerConfig> config() const { return mConfig; }
  ZQLParametricEqualizerHandle* primaryHandle() const { return mPrimaryHandle; }
  // Installs the handle's closures. Throws ZqException (Internal) kPrimaryHandleAssignedTwice
  // when a handle is set already.
  void setPrimaryHandle(ZQLParametricEqualizerHandle* handle);
  bool handleSelected() const { return mHandleSelected; }
  void setHandleSelected(bool selected);
  // Copies the closure; the owner follows with asymptoticFunctionChanged.
  void setAsymptoticResponseFunction(AsymptoticFunction function) { mAsymptoticResponseFunction = std::move(function); }
  const AsymptoticFunction& asymptoticResponseFunction() const { return mAsymptoticResponseFunction; }

  // Points in the view's coordinates, converted with its plot box.
  void dragStart(const QPointF& point);
  void dragged(const QPointF& point);
  void dragEnd(const QPointF& point);

  virtual void asymptoticFunctionChanged() = 0;
  virtual void startDragAtFrequency(double frequencyHz, double valueDb) = 0;
  virtual void draggedToFrequency(double frequencyHz, double valueDb) = 0;
  virtual void endDragAtFrequency(double frequencyHz, double valueDb) = 0;
  // The popover follows the selection; nothing here.
  virtual void selectionUpdate(bool selected);

  // The settings popover (made on the first selection change), and closing it.
  QWidget* filterPopover() const { return mFilterPopover; }
  bool isPopoverShown() const;
  void closePopover();

 protected:
  ZQLParametricEqualizerFilterController(ZQLParametricEqualizerView* view,
                                         std::shared_ptr<ParametricEqualizerConfig> config);
  // The asymptote at f (side as in ZQLParametricEqualizerView::AsymptoticFunction), 0 without one.
  double Asymptote(double frequencyHz, int64_t side) const;
  // Follows the filter's changes on the main thread (held weakly).
  void WatchFilter(const std::shared_ptr<EqFilter>& filter);
  virtual void filterChanged();
  virtual void updateFilter() = 0;
  // Shows the popover next to the handle, above it or below it.
  void ShowPopoverNextToHandle(bool above);
  void SetFilterPopover(QWidget* popover);

 private:
  QPointer<ZQLParametricEqualizerView> mView;
  std::shared_ptr<ParametricEqualizerConfig> mConfig;
  QPointer<ZQLParametricEqualizerHandle> mPrimaryHandle;
  bool mHandleSelected = false;
  AsymptoticFunction mAsymptoticResponseFunction;
  QPointer<QWidget> mFilterPopover;
  ZqScopedConnection mFilterChangedCallback;
};

// A peak filter: drags move its anchor (100 Hz to 10 kHz) and its gain by the cursor's vertical
// movement (-21 to +21 dB); its popover ("ZQLEqPeakFilter") has the Q slider (1 to 15) and a
// remove button.
class ZQLEqPeakFilterController : public ZQLParametricEqualizerFilterController {
 public:
  static std::shared_ptr<ZQLEqPeakFilterController> create(ZQLParametricEqualizerView* view,
                                                           std::shared_ptr<ParametricEqualizerConfig> config,
                                                           std::shared_ptr<EqPeakFilter> filter);
  const std::shared_ptr<EqPeakFilter>& filter() const { return mFilter; }
  void asymptoticFunctionChanged() override;
  void startDragAtFrequency(double frequencyHz, double valueDb) override;
  void draggedToFrequency(double frequencyHz, double valueDb) override;
  void endDragAtFrequency(double frequencyHz, double valueDb) override;
  void selectionUpdate(bool selected) override;
  void filterRemoveButtonClicked();
  void filterWidenessSliderChanged();
  QSlider* filterWidenessSlider() const { return mFilterWidenessSlider; }
  // Q on the slider, in hundredths.
  static constexpr double kQSteps = 100.0;

 protected:
  void updateFilter() override;

 private:
  ZQLEqPeakFilterController(ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
                            std::shared_ptr<EqPeakFilter> filter);
  void awakeFromNib();

  std::shared_ptr<EqPeakFilter> mFilter;
  double mDragStartCursorGain = 0.0;
  double mDragStartFilterGain = 0.0;
  QSlider* mFilterWidenessSlider = nullptr;
};

// A low or high shelf: drags as a peak (its own ranges); its popover ("ZQLEqShelfFilter") names
// the shelf kind and has a remove button.
class ZQLEqShelfFilterController : public ZQLParametricEqualizerFilterController {
 public:
  static std::shared_ptr<ZQLEqShelfFilterController> create(ZQLParametricEqualizerView* view,
                                                            std::shared_ptr<ParametricEqualizerConfig> config,
                                                            std::shared_ptr<EqGainFilter> filter);
  const std::shared_ptr<EqGainFilter>& filter() const { return mFilter; }
  void asymptoticFunctionChanged() override;
  void startDragAtFrequency(double frequencyHz, double valueDb) override;
  void draggedToFrequency(double frequencyHz, double valueDb) override;
  void endDragAtFrequency(double frequencyHz, double valueDb) override;
  void selectionUpdate(bool selected) override;
  void filterRemoveButtonClicked();
  QLabel* filterLabel() const { return mFilterLabel; }

 protected:
  void updateFilter() override;

 private:
  ZQLEqShelfFilterController(ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
                             std::shared_ptr<EqGainFilter> filter);

  std::shared_ptr<EqGainFilter> mFilter;
  double mDragStartCursorGain = 0.0;
  double mDragStartFilterGain = 0.0;
  QLabel* mFilterLabel = nullptr;
};

// The high-pass or low-pass filter: drags move only its anchor, to the cursor's frequency; its
// popover ("ZQLEqHighpassFilter" or "ZQLEqLowpassFilter") has the cascading-factor slider (1 to
// 16) and the enable button, refreshed on every change.
class ZQLEqCutoffFilterController : public ZQLParametricEqualizerFilterController {
 public:
  static std::shared_ptr<ZQLEqCutoffFilterController> create(ZQLParametricEqualizerView* view,
                                                             std::shared_ptr<ParametricEqualizerConfig> config,
                                                             std::shared_ptr<EqCutoffFilter> filter);
  const std::shared_ptr<EqCutoffFilter>& filter() const { return mFilter; }
  void asymptoticFunctionChanged() override;
  void startDragAtFrequency(double frequencyHz, double valueDb) override;
  void draggedToFrequency(double frequencyHz, double valueDb) override;
  void endDragAtFrequency(double frequencyHz, double valueDb) override;
  void selectionUpdate(bool selected) override;
  void refreshButtonStates();
  void filterWidenessSliderChanged();
  void filterEnableButtonClicked();
  QSlider* filterWidenessSlider() const { return mFilterWidenessSlider; }
  QAbstractButton* filterEnableButton() const { return mFilterEnableButton; }
  // The popover's name: "ZQLEqHighpassFilter" or "ZQLEqLowpassFilter".
  const char* popoverName() const;

 protected:
  void updateFilter() override;

 private:
  ZQLEqCutoffFilterController(ZQLParametricEqualizerView* view, std::shared_ptr<ParametricEqualizerConfig> config,
                              std::shared_ptr<EqCutoffFilter> filter);

  std::shared_ptr<EqCutoffFilter> mFilter;
  QSlider* mFilterWidenessSlider = nullptr;
  QAbstractButton* mFilterEnableButton = nullptr;
};
