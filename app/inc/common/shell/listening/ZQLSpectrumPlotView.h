#pragma once

#include <shell/glue/ZQLControlViews.h>

#include <QWidget>

#include <memory>

class ZQLSpectrumPlotController;

// The spectrum plot of the listening beam: the controller's rows over a logarithmic frequency
// axis from 20 Hz to 20 kHz, as a line of the FFT bins or as bars of the bands, in dB (with the
// weighting's unit) or in pascal; dimmed with its text while a post-processing pass runs. It
// repaints whenever the controller changes; it is at least kHeight high and grows with the room
// it is given. Its snapshot is a grab of the plot as shown. Main thread.
class ZQLSpectrumPlotView : public QWidget, public ZQLSnapshotView {
  Q_OBJECT

 public:
  static constexpr int kHeight = 150;

  explicit ZQLSpectrumPlotView(QWidget* parent = nullptr);
  ~ZQLSpectrumPlotView() override;

  // The controller whose rows are drawn; none draws the empty axes.
  void setController(std::shared_ptr<ZQLSpectrumPlotController> controller);
  const std::shared_ptr<ZQLSpectrumPlotController>& controller() const { return mController; }
  // The plot as shown, 4 bytes per pixel (RGBA), rows top-down.
  std::shared_ptr<RawRgbImage> snapshot() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<ZQLSpectrumPlotController> mController;
};
