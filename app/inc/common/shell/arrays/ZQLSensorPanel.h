#pragma once

#include <shell/panels/ZQLSensorViewController.h>

#include <QWidget>

#include <memory>
#include <string>

class QBoxLayout;
class QLabel;
class QResizeEvent;
class ZQLSensorView;

// The main window's sensor panel: the dials of the array's two pulse inputs side by side, each
// with its caption under it, drawn by the controller it is made with; narrower than the two side
// by side, one over the other. It hides while the controller has no inputs to show. Main
// thread.
class ZQLSensorPanel : public QWidget, public ZQLSensorPanelView {
  Q_OBJECT

 public:
  // The dials side by side: the panel's height, and the width they need at their smallest.
  static constexpr int kPanelHeight = 129;
  static constexpr int kRowWidth = 200;
  // The dials one over the other.
  static constexpr int kColumnWidth = 100;
  static constexpr int kColumnHeight = 236;

  explicit ZQLSensorPanel(std::shared_ptr<ZQLSensorViewController> controller, QWidget* parent = nullptr);
  ~ZQLSensorPanel() override;

  // Input 1 or 2.
  ZQLSensorView* inputView(int input) const;
  QLabel* captionLabel(int input) const;

  // kPanelHeight from kRowWidth on, kColumnHeight from kColumnWidth on, -1 below.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  void setPanelHidden(bool hidden) override;
  void setInputCaption(int input, const std::string& caption) override;
  void setInputValue(int input, double value) override;
  void setInputType(int input, int sensorType) override;

 private:
  void resizeEvent(QResizeEvent* event) override;

  std::shared_ptr<ZQLSensorViewController> mController;
  QBoxLayout* mDialsLayout = nullptr;
  ZQLSensorView* mDials[2] = {nullptr, nullptr};
  QLabel* mCaptions[2] = {nullptr, nullptr};
};
