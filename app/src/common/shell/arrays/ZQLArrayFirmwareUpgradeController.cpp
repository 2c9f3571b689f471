#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/version/ZqVersion.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace {

using ArrayList = std::vector<std::shared_ptr<ZqMicrophoneArray>>;

ArrayList ArraysNeedingUpgrade(const std::shared_ptr<ArrayFirmwareUpgrader>& upgrader) {
  return upgrader ? upgrader->GetMicrophoneArraysThatRequireFirmwareUpgrade() : ArrayList();
}

}  // namespace

// The window as its background work sees it: null once the window is gone (main thread only).
struct ZQLArrayFirmwareUpgradeController::Life {
  ZQLArrayFirmwareUpgradeController* controller;
};

ZQLArrayFirmwareUpgradeController::ZQLArrayFirmwareUpgradeController(QWidget* parent)
    : QDialog(parent),
      mRebootPollTimer(new QTimer(this)),
      mUpgradeButton(new QPushButton(tr("Upgrade"), this)),
      mCancelButton(new QPushButton(tr("Cancel"), this)),
      mHeaderTextField(new QLabel(this)),
      mDescriptionField(new QLabel(this)),
      mMessageField(new QLabel(this)),
      mProgressIndicator(new QProgressBar(this)),
      mLife(std::make_shared<Life>(Life{this})) {
  setObjectName("ZQLArrayFirmwareUpdateController");
  setWindowTitle(tr("Firmware upgrade"));
  setWindowModality(Qt::WindowModal);
  mUpgradeButton->setObjectName("upgradeButton");
  mCancelButton->setObjectName("cancelButton");
  mHeaderTextField->setObjectName("headerTextField");
  mDescriptionField->setObjectName("descriptionField");
  mDescriptionField->setWordWrap(true);
  mMessageField->setObjectName("messageField");
  mMessageField->setWordWrap(true);
  mProgressIndicator->setObjectName("progressIndicator");
  mProgressIndicator->setRange(0, 100);
  QFont header = mHeaderTextField->font();
  header.setBold(true);
  mHeaderTextField->setFont(header);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(mCancelButton);
  buttons->addWidget(mUpgradeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mHeaderTextField);
  layout->addWidget(mDescriptionField);
  layout->addWidget(mProgressIndicator);
  layout->addWidget(mMessageField);
  layout->addLayout(buttons);
  connect(mUpgradeButton, &QPushButton::clicked, this, [this] { runUpdate(); });
  connect(mCancelButton, &QPushButton::clicked, this, [this] { closeWindow(); });
  connect(mRebootPollTimer, &QTimer::timeout, this, [this] { rebootPollFired(); });
  updateLabels();
  startPoll(500);
  mProgressIndicator->hide();
}

ZQLArrayFirmwareUpgradeController::~ZQLArrayFirmwareUpgradeController() { mLife->controller = nullptr; }

void ZQLArrayFirmwareUpgradeController::setFirmwareUpgrade(std::shared_ptr<ArrayFirmwareUpgrader> upgrader) {
  mFirmwareUpgrader = std::move(upgrader);
  updateLabels();
}

int ZQLArrayFirmwareUpgradeController::pollPeriodMs() const {
  return mRebootPollTimer->isActive() ? mRebootPollTimer->interval() : 0;
}

void ZQLArrayFirmwareUpgradeController::startPoll(int periodMs) { mRebootPollTimer->start(periodMs); }

void ZQLArrayFirmwareUpgradeController::updateLabels() {
  mHeaderTextField->setText(tr("Firmware upgrade required"));
  const ArrayList arrays = ArraysNeedingUpgrade(mFirmwareUpgrader);
  std::string text = arrays.size() <= 1 ? "The array: " : "The arrays: ";
  for (size_t i = 0; i < arrays.size(); ++i) {
    text += (i == 0 ? "'" : ", '") + arrays[i]->GetArrayInformation().serialNumber + "'";
  }
  text += " needs firmware upgrade. Please do not disconnect or turn off the array during firmware upgrade. ";
  mDescriptionField->setText(QString::fromStdString(text));
  mMessageField->clear();
}

void ZQLArrayFirmwareUpgradeController::runUpdate() {
  mRebootPollTimer->stop();
  const ArrayList arrays = ArraysNeedingUpgrade(mFirmwareUpgrader);
  if (arrays.empty()) {
    mMessageField->setText(tr("Error: the array was disconnected"));
    closeWindow();
    return;
  }
  if (arrays.size() >= 2) {
    for (const std::shared_ptr<ZqMicrophoneArray>& array : arrays) {
      if (array->RequiresSingleArrayFirmwareUpgrade()) {
        mMessageField->setText(
            tr("Error: one or more arrays requires single connection for firmware upgrade. Please connect one array "
               "at a time for firmware upgrade."));
        return;
      }
    }
  }
  mUpgradeButton->setEnabled(false);
  mCancelButton->setEnabled(false);
  mProgressIndicator->show();
  mProgressIndicator->setRange(0, 100);
  mProgressIndicator->setValue(0);

  const std::shared_ptr<Life> life = mLife;
  const std::shared_ptr<ArrayFirmwareUpgrader> upgrader = mFirmwareUpgrader;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [life, upgrader, arrays] {
            std::vector<Result> results;
            for (const std::shared_ptr<ZqMicrophoneArray>& array : arrays) {
              try {
                const std::string identifier = array->GetArrayIdentifier();
                const auto progress = [life, array](double fraction, std::string text) {
                  char status[512];
                  std::snprintf(status, sizeof(status), "Status %s: %s",
                                array->GetArrayInformation().serialNumber.c_str(), text.c_str());
                  ZQLCocoaDispatch::dispatchAsync([life, fraction, message = std::string(status)] {
                    if (ZQLArrayFirmwareUpgradeController* self = life->controller) {
                      self->mProgressIndicator->setValue(static_cast<int>(fraction * 100.0));
                      self->mMessageField->setText(QString::fromStdString(message));
                    }
                  });
                };
                const bool rebooted = upgrader->PerformFirmwareUpgrade(identifier, progress, nullptr, ZqVersion());
                results.emplace_back(rebooted ? 1 : 0,
                                     rebooted
                                         ? "Array firmware upgrade was successful and the array will reboot itself."
                                         : "Please reboot (turn off and on) the array to close this dialog.");
              } catch (const std::exception&) {
                results.emplace_back(
                    2, "ERROR: Firmware upload failed, please reboot (turn off and on) the array and try again.");
              }
            }
            ZQLCocoaDispatch::dispatchAsync([life, results] {
              if (ZQLArrayFirmwareUpgradeController* self = life->controller) self->showResults(results);
            });
          },
          "Array firmware upgrade");
}

void ZQLArrayFirmwareUpgradeController::showResults(const std::vector<Result>& results) {
  mUpgradeButton->setEnabled(false);
  mCancelButton->setEnabled(false);
  int period = 500;
  for (const Result& result : results) {
    mMessageField->setText(QString::fromStdString(result.second));
    if (result.first == 1) period = 100;
    if (result.first == 2) mCancelButton->setEnabled(true);
  }
  startPoll(period);
}

void ZQLArrayFirmwareUpgradeController::rebootPollFired() {
  if (ArraysNeedingUpgrade(mFirmwareUpgrader).empty()) {
    closeWindow();
  }
}

void ZQLArrayFirmwareUpgradeController::closeWindow() {
  mRebootPollTimer->stop();
  done(QDialog::Accepted);
}

void ZQLArrayFirmwareUpgradeController::reject() {
  // While an upgrade runs (and after one that succeeded) the sheet waits for the array.
  if (mCancelButton->isEnabled()) closeWindow();
}
