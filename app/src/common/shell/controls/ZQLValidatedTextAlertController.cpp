#include <shell/controls/ZQLValidatedTextAlertController.h>

#include "ui_ZQLValidatedTextAlertController.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

ZQLValidatedTextAlertController::ZQLValidatedTextAlertController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ZQLValidatedTextAlertController>()) {
  mUi->setupUi(this);
  mIconImage = mUi->iconImage;
  mIconImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
  mTitleLabel = mUi->titleLabel;
  mDescriptionLabel = mUi->descriptionLabel;
  mTextField = mUi->textField;
  mErrorLabel = mUi->errorLabel;
  mOkButton = mUi->okButton;
  mCancelButton = mUi->cancelButton;
  connect(mOkButton, &QPushButton::clicked, this, &ZQLValidatedTextAlertController::okButtonAction);
  connect(mCancelButton, &QPushButton::clicked, this, &ZQLValidatedTextAlertController::cancelButtonAction);
}

ZQLValidatedTextAlertController::~ZQLValidatedTextAlertController() = default;

void ZQLValidatedTextAlertController::windowDidLoad() {
  if (mLoaded) {
    return;
  }
  mLoaded = true;
  mErrorLabel->clear();
  // Return confirms.
  mOkButton->setDefault(true);
  connect(mTextField, &QLineEdit::textEdited, this, &ZQLValidatedTextAlertController::validate);
  if (mDelegate != nullptr) {
    mDelegate->alertDidLoad(*this);
  }
  validate();
}

void ZQLValidatedTextAlertController::beginSheet(QWidget* window) {
  if (window != nullptr) {
    setParent(window, windowFlags() | Qt::Sheet);
  }
  setWindowModality(Qt::WindowModal);
  windowDidLoad();
  open();
}

void ZQLValidatedTextAlertController::validate() {
  toggleStateBasedOnTextInputValidity(mDelegate != nullptr && mDelegate->isTextInputValid(mTextField->text()));
}

void ZQLValidatedTextAlertController::toggleStateBasedOnTextInputValidity(bool valid) { mOkButton->setEnabled(valid); }

void ZQLValidatedTextAlertController::okButtonAction() { done(1); }

void ZQLValidatedTextAlertController::cancelButtonAction() { done(0); }

void ZQLValidatedTextAlertController::setButtonText(const QString& text) { mOkButton->setText(text); }
