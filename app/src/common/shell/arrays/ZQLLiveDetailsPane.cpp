/*
 * Builds the live details widget and serves as the view of a ZQLLiveDetailsController that it
 * creates itself. Clicks on the record, close and camera controls go to the controller, and the
 * setters below put its decisions on screen. The controller receives a reference to this widget,
 * so it is made after the child widgets and told to let go in the destructor. Alerts, the stop
 * question and the samplerate sheet are parented to the window and opened without blocking, so
 * their results arrive through signals.
 */
#include <shell/arrays/ZQLLiveDetailsPane.h>

#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

ZQLLiveDetailsPane::ZQLLiveDetailsPane(ZQLLiveDetailsController::Services services, QWidget* parent)
    : QWidget(parent),
      mDetailsField(new QLabel(this)),
      mRecordControlView(new QWidget(this)),
      mRecordControls(new QPushButton(tr("Record"), mRecordControlView)),
      mRecordTypeSelector(new QButtonGroup(this)),
      mRecordTypeView(new QWidget(mRecordControlView)),
      mArrayBrowser(new ZQLArrayBrowserView(this)),
      mCloseButton(new QPushButton(tr("Close"), this)),
      mCameraSetupToggle(new ZQLToggleButton(this)),
      mHighresImage(new QLabel(tr("High resolution"), this)),
      mHighFpsImage(new QLabel(tr("High frame rate"), this)) {
  setObjectName("LiveDetailsView");
  mDetailsField->setObjectName("detailsField");
  mDetailsField->setTextInteractionFlags(Qt::TextSelectableByMouse);
  mDetailsField->setWordWrap(true);
  mDetailsField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  mRecordControlView->setObjectName("recordControlView");
  mRecordControls->setObjectName("recordControls");
  mRecordControls->setCheckable(true);
  mRecordTypeView->setObjectName("recordTypeSelector");
  mArrayBrowser->setObjectName("arrayBrowserView");
  mArrayBrowser->setMinimumHeight(160);
  // An array without pictures would leave only the empty stage.
  mArrayBrowser->setHiddenWithoutPictures(true);
  mCloseButton->setObjectName("closeDetailsView");
  mCameraSetupToggle->setObjectName("cameraSetupToggleButton");
  mHighresImage->setObjectName("highresImage");
  mHighFpsImage->setObjectName("highFpsImage");
  // Runs before mController exists. That works because the hidden case returns before it reads the
  // controller; passing true here would bind the toggle to an empty weak pointer.
  setCameraSetupToggle(false, false);

  auto* typeRow = new QHBoxLayout(mRecordTypeView);
  typeRow->setContentsMargins(0, 0, 0, 0);
  typeRow->setSpacing(0);
  const char* const labels[] = {"Recording", "Video"};
  for (int segment = 0; segment < 2; ++segment) {
    auto* button = new QPushButton(tr(labels[segment]), mRecordTypeView);
    button->setObjectName(QString("recordTypeSegment%1").arg(segment));
    button->setCheckable(true);
    // The segment number becomes the button's id in the group: 0 is the recording, 1 the video.
    // selectedRecordType() and recordTypeSegment() both work with these ids.
    mRecordTypeSelector->addButton(button, segment);
    typeRow->addWidget(button);
  }
  mRecordTypeSelector->setExclusive(true);
  mRecordTypeSelector->button(0)->setChecked(true);
  // Must be read before services is moved into the controller further down.
  if (!services.makeVideoExport) {
    // No live video export to run.
    mRecordTypeSelector->button(1)->setEnabled(false);
    mRecordTypeSelector->button(1)->setToolTip(tr("Live video export is not available"));
  }

  auto* recordRow = new QHBoxLayout(mRecordControlView);
  recordRow->setContentsMargins(0, 0, 0, 0);
  recordRow->addWidget(mRecordControls);
  recordRow->addWidget(mRecordTypeView);
  recordRow->addStretch(1);

  auto* top = new QHBoxLayout();
  top->addWidget(mDetailsField, 1);
  top->addWidget(mCloseButton, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  // Spare height is shared 3 to 1 between the browser and the stretch below it. When the browser
  // is hidden the stretch takes it all, which keeps the camera and record rows at the bottom.
  layout->addWidget(mArrayBrowser, 3);
  layout->addStretch(1);
  auto* cameraRow = new QHBoxLayout();
  cameraRow->addStretch(1);
  cameraRow->addWidget(mHighresImage);
  cameraRow->addWidget(mCameraSetupToggle);
  cameraRow->addWidget(mHighFpsImage);
  cameraRow->addStretch(1);
  layout->addLayout(cameraRow);
  layout->addWidget(mRecordControlView);

  // From here the controller can call back into this widget, so every child it may touch has to be
  // built above this line.
  mController = std::make_shared<ZQLLiveDetailsController>(*this, std::move(services));
  // State 2 is the idle one, labelled "Record" in showRecordingState().
  mController->setRecordingState(2);
  // The button is checkable, so Qt has already flipped its checked state when clicked arrives;
  // setRecordButtonSelected() is the way to set it to the real state afterwards.
  connect(mRecordControls, &QPushButton::clicked, this, [this] { mController->recordControlsClick(); });
  connect(mCloseButton, &QPushButton::clicked, this, [this] { mController->closeDetailsView(); });
}

// Both calls run while the child widgets still exist, since QWidget deletes its children only
// after this body. Dropping mController alone would not do: another owner could keep the
// controller alive with a reference to a dead view.
ZQLLiveDetailsPane::~ZQLLiveDetailsPane() {
  // Background work may still hold the controller.
  mController->clearSession();
  mController->detachView();
}

// Gives null for an id other than 0 or 1, because the group then has no such button and the cast
// passes null on.
QPushButton* ZQLLiveDetailsPane::recordTypeSegment(int segment) const {
  return qobject_cast<QPushButton*>(mRecordTypeSelector->button(segment));
}

// setChecked() does not emit clicked, so setting the state from the controller does not come back
// as a user's click.
void ZQLLiveDetailsPane::setRecordButtonSelected(bool selected) { mRecordControls->setChecked(selected); }

void ZQLLiveDetailsPane::setRecordButtonEnabled(bool enabled) { mRecordControls->setEnabled(enabled); }

void ZQLLiveDetailsPane::showRecordingState(int state) {
  static const char* const kLabels[] = {"Starting...", "Stopping...", "Record", "Stop"};
  // The state is the index into the labels. A value outside 0 to 3 falls back to 2, so both -1 and
  // 7 show "Record".
  mRecordControls->setText(tr(kLabels[state >= 0 && state <= 3 ? state : 2]));
  // While it records the button is the red stop button, so that nobody takes it for idle.
  mRecordControls->setStyleSheet(state == 3 ? "QPushButton#recordControls { background: #c62828; color: white; "
                                              "border: 1px solid #7f1d1d; border-radius: 3px; padding: 3px 10px; }"
                                            : QString());
  mRecordControls->setToolTip(state == 3 ? tr("Recording: click to stop") : QString());
}

// Disables the container and with it both segments. A video segment that the constructor disabled
// by itself stays disabled when the container is enabled again.
void ZQLLiveDetailsPane::setRecordTypeSelectorEnabled(bool enabled) { mRecordTypeView->setEnabled(enabled); }

// One segment is checked from construction on and the group is exclusive, so the answer is 0 or 1.
int ZQLLiveDetailsPane::selectedRecordType() const { return mRecordTypeSelector->checkedId(); }

void ZQLLiveDetailsPane::setRecordingActive(bool active) {
  // The indicator callback is optional; without one the state change is dropped.
  if (mIndicator) mIndicator(active);
}

void ZQLLiveDetailsPane::showAlert(const std::string& message, const std::string& informativeText) {
  // Repeated reports (a start retried at launch) show once.
  for (const QMessageBox* open : window()->findChildren<QMessageBox*>("alert")) {
    // A box that was closed but not yet deleted is still found as a child, so only visible ones
    // count as repeats. Both texts must match: the same message with other details opens a second
    // box.
    if (open->isVisible() && open->text().toStdString() == message &&
        open->informativeText().toStdString() == informativeText) {
      return;
    }
  }
  auto* box = new QMessageBox(window());
  box->setObjectName("alert");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setText(QString::fromStdString(message));
  box->setInformativeText(QString::fromStdString(informativeText));
  box->addButton(tr("Ok"), QMessageBox::AcceptRole);
  // Returns at once and leaves the caller running; the box deletes itself when it is closed.
  box->open();
}

void ZQLLiveDetailsPane::setDetailsText(const std::string& text) {
  mDetailsField->setText(QString::fromStdString(text));
}

void ZQLLiveDetailsPane::setRecordControlsHidden(bool hidden) { mRecordControlView->setHidden(hidden); }

// Renames segment 0 only; the video segment keeps the label from the constructor.
void ZQLLiveDetailsPane::setRecordTypeLabel(const std::string& label) {
  mRecordTypeSelector->button(0)->setText(QString::fromStdString(label));
}

// A null group empties the browser, and the source passed with it is then ignored.
void ZQLLiveDetailsPane::showArrayGroup(std::shared_ptr<const ArrayGroup> group,
                                        std::shared_ptr<StreamGroupSource> source) {
  if (group) {
    mArrayBrowser->setSelectedArrayGroup(std::move(group), std::move(source));
  } else {
    mArrayBrowser->clearAll();
  }
}

void ZQLLiveDetailsPane::askStopRecording(std::function<void()> yes) {
  auto* box = new QMessageBox(window());
  box->setObjectName("stopRecordingQuestion");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(tr("Stop recording?"));
  box->setInformativeText(
      tr("You have a recording running, it must be stopped when closing live. Are you sure you want to stop the "
         "recording?"));
  QPushButton* yesButton = box->addButton(tr("Yes"), QMessageBox::YesRole);
  box->addButton(tr("No"), QMessageBox::NoRole);
  // The pane is the connection's context while the window owns the box. If the pane goes first,
  // the connection goes with it and yes is not called. Any answer other than the Yes button simply
  // closes the box.
  connect(box, &QMessageBox::buttonClicked, this, [yesButton, yes = std::move(yes)](QAbstractButton* clicked) {
    if (clicked == yesButton) yes();
  });
  box->open();
}

bool ZQLLiveDetailsPane::samplerateCorrectionShown() const { return !mCorrector.isNull(); }

// mCorrector marks the sheet as shown from here until finished, and samplerateCorrectionShown()
// reads just that.
void ZQLLiveDetailsPane::openSamplerateCorrection(std::shared_ptr<InputStreamGroup> array,
                                                  std::shared_ptr<ArrayFirmwareUpgrader> upgrader) {
  auto* corrector = new ZQLArraySamplerateCorrectorController(window());
  corrector->setArrayToFix(std::move(array), std::move(upgrader));
  mCorrector = corrector;
  // The sheet's end releases it.
  connect(corrector, &QDialog::finished, this, [this] { mCorrector = nullptr; });
  // Deletion is deferred because finished is emitted from inside the dialog, which must not be
  // destroyed while its own code is still running.
  connect(corrector, &QDialog::finished, corrector, &QObject::deleteLater);
  corrector->open();
}

// Shows or hides the toggle together with the labels on both its sides. When hiding, selected is
// ignored and the callback is removed, so a hidden toggle has no link to the controller.
void ZQLLiveDetailsPane::setCameraSetupToggle(bool shown, bool selected) {
  mCameraSetupToggle->setHidden(!shown);
  mHighresImage->setHidden(!shown);
  mHighFpsImage->setHidden(!shown);
  if (!shown) {
    mCameraSetupToggle->setToggleChangedBlock(nullptr);
    return;
  }
  // The toggle stores this callback, so it holds the controller weakly; a strong pointer would
  // make the toggle a second owner.
  const std::weak_ptr<ZQLLiveDetailsController> weak = mController;
  mCameraSetupToggle->setToggleChangedBlock([weak](ZQLToggleButton& toggle) {
    if (const std::shared_ptr<ZQLLiveDetailsController> controller = weak.lock()) {
      controller->cameraSetupToggled(toggle.selected());
    }
  });
  mCameraSetupToggle->setSelected(selected);
  const ZQLColor off = ZQLThemeManager::currentTheme().toggleButtonOffColor();
  // The selected position is painted in the theme's off colour, as the toggle picks between two
  // labelled camera modes and neither of them means off.
  mCameraSetupToggle->setSelectedColor(QColor::fromRgbF(off.red, off.green, off.blue, off.alpha));
}

// Does not reset mCorrector itself; the handler on finished does that.
void ZQLLiveDetailsPane::closeSamplerateCorrection() {
  if (mCorrector) mCorrector->closeWindow();
}
