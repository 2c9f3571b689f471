#pragma once

#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsController.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QButtonGroup;
class QLabel;
class QPushButton;
class ZQLArrayBrowserView;
class ZQLToggleButton;

// The live details pane: the summary of the live source, the array browser with its array group,
// the record button with the record type selector (a recording or a live video export), and the
// close button. Its controller (a sub-controller of the product controller) binds it to the
// session. Alerts and questions are window-modal message boxes on the pane's window. Main thread.
class ZQLLiveDetailsPane : public QWidget, public ZQLLiveDetailsView {
  Q_OBJECT

 public:
  explicit ZQLLiveDetailsPane(ZQLLiveDetailsController::Services services = {}, QWidget* parent = nullptr);
  ~ZQLLiveDetailsPane() override;

  const std::shared_ptr<ZQLLiveDetailsController>& controller() const { return mController; }
  // The button bar's recording indicator.
  void setRecordingIndicator(std::function<void(bool)> indicator) { mIndicator = std::move(indicator); }

  QLabel* detailsField() const { return mDetailsField; }
  QWidget* recordControlView() const { return mRecordControlView; }
  QPushButton* recordControls() const { return mRecordControls; }
  QPushButton* recordTypeSegment(int segment) const;
  ZQLArrayBrowserView* arrayBrowserView() const { return mArrayBrowser; }
  QPushButton* closeButton() const { return mCloseButton; }
  ZQLToggleButton* cameraSetupToggleButton() const { return mCameraSetupToggle; }
  QLabel* highresImage() const { return mHighresImage; }
  QLabel* highFpsImage() const { return mHighFpsImage; }
  ZQLArraySamplerateCorrectorController* samplerateCorrector() const { return mCorrector; }

  // ZQLLiveDetailsView
  void setRecordButtonSelected(bool selected) override;
  void setRecordButtonEnabled(bool enabled) override;
  // "Record", "Starting...", "Stop" on red while recording, "Stopping...".
  void showRecordingState(int state) override;
  void setRecordTypeSelectorEnabled(bool enabled) override;
  int selectedRecordType() const override;
  void setRecordingActive(bool active) override;
  void showAlert(const std::string& message, const std::string& informativeText) override;
  void setDetailsText(const std::string& text) override;
  void setRecordControlsHidden(bool hidden) override;
  void setRecordTypeLabel(const std::string& label) override;
  void showArrayGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) override;
  void askStopRecording(std::function<void()> yes) override;
  bool samplerateCorrectionShown() const override;
  void openSamplerateCorrection(std::shared_ptr<InputStreamGroup> array,
                                std::shared_ptr<ArrayFirmwareUpgrader> upgrader) override;
  void closeSamplerateCorrection() override;
  void setCameraSetupToggle(bool shown, bool selected) override;

 private:
  QLabel* mDetailsField;
  QWidget* mRecordControlView;
  QPushButton* mRecordControls;
  QButtonGroup* mRecordTypeSelector;
  QWidget* mRecordTypeView;
  ZQLArrayBrowserView* mArrayBrowser;
  QPushButton* mCloseButton;
  ZQLToggleButton* mCameraSetupToggle;
  QLabel* mHighresImage;
  QLabel* mHighFpsImage;
  QPointer<ZQLArraySamplerateCorrectorController> mCorrector;
  std::function<void(bool)> mIndicator;
  std::shared_ptr<ZQLLiveDetailsController> mController;
};
