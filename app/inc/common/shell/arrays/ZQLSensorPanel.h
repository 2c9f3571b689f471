#pragma once

#include <shell/panels/ZQLSensorViewController.h>

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class ZQLSensorView;

// The main window's sensor panel: the dials of the array's two pulse inputs side by side, each
// with its caption under it, drawn by the controller it is made with. It hides while the
// controller has no inputs to show. Main thread.
class ZQLSensorPanel : public QWidget, public ZQLSensorPanelView {
  Q_OBJECT

 public:
  static constexpr int kPanelHeight = 129;
  // Room for the two dials at their smallest, their gap and the margins.
  static constexpr int kMinimumWidth = 200;

  explicit ZQLSensorPanel(std::shared_ptr<ZQLSensorViewController> controller, QWidget* parent = nullptr);
  ~ZQLSensorPanel() override;

  // Input 1 or 2.
  ZQLSensorView* inputView(int input) const;
  QLabel* captionLabel(int input) const;

  void setPanelHidden(bool hidden) override;
  void setInputCaption(int input, const std::string& caption) override;
  void setInputValue(int input, double value) override;
  void setInputType(int input, int sensorType) override;

 private:
  std::shared_ptr<ZQLSensorViewController> mController;
  ZQLSensorView* mDials[2] = {nullptr, nullptr};
  QLabel* mCaptions[2] = {nullptr, nullptr};
};
