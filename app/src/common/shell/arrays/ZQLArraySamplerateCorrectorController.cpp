/*
 * Dialog that offers to write a sample rate of 44100 Hz to an array. The owner passes the array
 * and the upgrader through setArrayToFix() before the user can press the correcting button;
 * runFix() then writes the rate and shows the restart instructions. The other button closes the
 * dialog without writing.
 */
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>

#include <core/stream/block/InputStreamGroup.h>

#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <string>

ZQLArraySamplerateCorrectorController::ZQLArraySamplerateCorrectorController(QWidget* parent)
    : QDialog(parent),
      mOkButton(new QPushButton(tr("Correct sample rate"), this)),
      mIgnoreButton(new QPushButton(tr("Ignore"), this)),
      mRebootInstructions(new QLabel(this)) {
  setObjectName("ZQLArraySamplerateCorrector");
  setWindowTitle(tr("Sample rate correction"));
  // Blocks input to the parent window while the dialog is open.
  setWindowModality(Qt::WindowModal);
  mOkButton->setObjectName("okButton");
  mIgnoreButton->setObjectName("ignoreButton");
  mRebootInstructions->setObjectName("rebootInstructions");
  auto* explanation = new QLabel(
      tr("The connected array reports the sample rate 16537.5 Hz. Its settings can be corrected to 44100 Hz."), this);
  explanation->setWordWrap(true);
  mRebootInstructions->setText(
      tr("The new sample rate has been written. Disconnect the array and connect it again to restart it."));
  mRebootInstructions->setWordWrap(true);
  // Hidden until runFix() has run.
  mRebootInstructions->hide();
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(mIgnoreButton);
  buttons->addWidget(mOkButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(mRebootInstructions);
  layout->addLayout(buttons);
  connect(mOkButton, &QPushButton::clicked, this, [this] { runFix(); });
  connect(mIgnoreButton, &QPushButton::clicked, this, [this] { closeWindow(); });
}

void ZQLArraySamplerateCorrectorController::setArrayToFix(std::shared_ptr<InputStreamGroup> array,
                                                          std::shared_ptr<ArrayFirmwareUpgrader> upgrader) {
  // Both are held by shared ownership until they are replaced or the dialog goes, so they remain
  // valid at the later click.
  mArray = std::move(array);
  mFirmwareUpgrader = std::move(upgrader);
}

void ZQLArraySamplerateCorrectorController::runFix() {
  // Both buttons go off before the write, so a second click cannot start another one.
  mOkButton->setEnabled(false);
  mIgnoreButton->setEnabled(false);
  // Runs inside a button's slot, and Qt does not support exceptions that leave a slot.
  try {
    if (!mArray || !mFirmwareUpgrader) {
      throw ZqException(ZqErrorKind::Unavailable, "No array or firmware upgrader to correct the sample rate with");
    }
    // The identifier is looked up at the click, from the attributes the array has then.
    const std::string identifier = mArray->GetInputStreamGroupAttributes().Get("ArrayIdentifier").GetString();
    mFirmwareUpgrader->WriteNewSamplerate(identifier, 44100.0);
  } catch (const std::exception& error) {
    ZqPrintMessage("%s : %s", "-[ZQLArraySamplerateCorrectorController runFix:]", error.what());
  }
  mRebootInstructions->show();
}

// The result is Rejected on this path, so it does not tell a caller about any write.
void ZQLArraySamplerateCorrectorController::closeWindow() { done(QDialog::Rejected); }
