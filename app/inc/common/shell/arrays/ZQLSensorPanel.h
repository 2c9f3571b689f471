#pragma once

#include <shell/panels/ZQLSensorViewController.h>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QResizeEvent;
class QTimer;
class QToolButton;
class ZQLSensorView;

// The main window's sensor panel: the dials of the array's two pulse inputs side by side, each
// with its caption and its order analysis toggle under it, drawn by the controller it is made
// with; narrower than the two side by side, one over the other. Over them an array selector
// while the source has several arrays. A click on a dial opens the popover of that input's
// settings. It hides while the controller has no inputs to show. Main thread.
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
  QToolButton* analysisControl(int input) const;
  QComboBox* arraySelector() const { return mArraySelector; }
  QFrame* popover() const { return mPopover; }
  QComboBox* sensorSelection() const { return mSensorSelection; }
  QLineEdit* sensorRoundsSelection() const { return mRounds; }
  QLabel* sensorRoundsDescription() const { return mRoundsDescription; }
  QLineEdit* sensorRangeEndSelection() const { return mRangeEnd; }
  QLineEdit* averagingTimeSelection() const { return mAveragingTime; }
  QLabel* popoverMessage() const { return mMessage; }
  bool configEnabled(int input) const { return input == 1 || input == 2 ? mConfigEnabled[input - 1] : false; }
  QTimer* pollTimer() const { return mTimer; }

  // kPanelHeight from kRowWidth on, kColumnHeight from kColumnWidth on, -1 below.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  void setPanelHidden(bool hidden) override;
  void setInputCaption(int input, const std::string& caption) override;
  void setInputValue(int input, double value) override;
  void setInputType(int input, int sensorType) override;
  void setInputMax(int input, double maximum) override;
  double inputMax(int input) const override;
  void setArraySerials(const std::vector<std::string>& serials, bool shown) override;
  void selectArraySerial(int index) override;
  std::string selectedArraySerial() const override;
  void setAnalysisEnabled(int input, bool enabled) override;
  void setAnalysisSelected(int input, bool selected) override;
  void setConfigEnabled(int input, bool enabled) override;
  void showPopover(int input) override;
  int popoverInput() const override { return mPopoverInput; }
  void setPopoverFields(int kindIndex, const std::string& rangeEnd, const std::string& rounds,
                        const std::string& roundsDescription, const std::string& averagingTime) override;
  void setPopoverKindAndRoundsEnabled(bool enabled) override;
  void setPopoverMessage(const std::string& message) override;
  void setTimerActive(bool active) override;

 private:
  void resizeEvent(QResizeEvent* event) override;
  void BuildPopover();

  std::shared_ptr<ZQLSensorViewController> mController;
  QBoxLayout* mDialsLayout = nullptr;
  ZQLSensorView* mDials[2] = {nullptr, nullptr};
  QLabel* mCaptions[2] = {nullptr, nullptr};
  QToolButton* mAnalysis[2] = {nullptr, nullptr};
  bool mConfigEnabled[2] = {false, false};
  QComboBox* mArraySelector = nullptr;
  QFrame* mPopover = nullptr;
  int mPopoverInput = 0;
  QComboBox* mSensorSelection = nullptr;
  QLineEdit* mRounds = nullptr;
  QLabel* mRoundsDescription = nullptr;
  QLineEdit* mRangeEnd = nullptr;
  QLineEdit* mAveragingTime = nullptr;
  QLabel* mMessage = nullptr;
  QTimer* mTimer = nullptr;
  bool mFilling = false;
};
