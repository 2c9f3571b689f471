#include <shell/controls/ZQLValidatedTextAlertController.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

ZQLValidatedTextAlertController::ZQLValidatedTextAlertController(QWidget* parent) : QDialog(parent) {
  setObjectName("ZQLValidatedTextAlertController");
  mIconImage = new QLabel(this);
  mIconImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
  mTitleLabel = new QLabel(this);
  QFont bold = mTitleLabel->font();
  bold.setBold(true);
  mTitleLabel->setFont(bold);
  mDescriptionLabel = new QLabel(this);
  mDescriptionLabel->setWordWrap(true);
  mTextField = new QLineEdit(this);
  mErrorLabel = new QLabel(this);
  mErrorLabel->setWordWrap(true);
  mOkButton = new QPushButton(tr("OK"), this);
  mCancelButton = new QPushButton(tr("Cancel"), this);
  mCancelButton->setAutoDefault(false);
  auto* grid = new QGridLayout(this);
  grid->addWidget(mIconImage, 0, 0, 4, 1, Qt::AlignTop);
  grid->addWidget(mTitleLabel, 0, 1);
  grid->addWidget(mDescriptionLabel, 1, 1);
  grid->addWidget(mTextField, 2, 1);
  grid->addWidget(mErrorLabel, 3, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mCancelButton);
  buttons->addWidget(mOkButton);
  grid->addLayout(buttons, 4, 0, 1, 2);
  connect(mOkButton, &QPushButton::clicked, this, &ZQLValidatedTextAlertController::okButtonAction);
  connect(mCancelButton, &QPushButton::clicked, this, &ZQLValidatedTextAlertController::cancelButtonAction);
}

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
