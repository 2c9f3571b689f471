#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class ZQLValidatedTextAlertController;

namespace Ui {
class ZQLValidatedTextAlertController;
}

// Decides whether the alert's text is valid; may write an explanation into its error label.
class ZQLValidatedTextAlertDelegate {
 public:
  virtual ~ZQLValidatedTextAlertDelegate() = default;
  // Asked with the current text after every edit (and once when the window has loaded).
  virtual bool isTextInputValid(const QString& text) = 0;
  // Once, when the window has loaded, before the first validation: fill in the title, the
  // description, the initial text and the button titles. Does nothing unless overridden.
  virtual void alertDidLoad(ZQLValidatedTextAlertController&) {}
};

// A window-modal sheet that asks for one line of text and lets the user confirm only while its
// delegate accepts the text. It ends with result 1 (OK, or Return while OK is enabled) or 0
// (Cancel), reported by QDialog::finished. The delegate is not owned; set it before the sheet
// begins. Main thread.
class ZQLValidatedTextAlertController : public QDialog {
  Q_OBJECT

 public:
  // Loads the window from its interface file "ZQLValidatedTextAlertController".
  explicit ZQLValidatedTextAlertController(QWidget* parent = nullptr);
  ~ZQLValidatedTextAlertController() override;

  ZQLValidatedTextAlertDelegate* delegate() const { return mDelegate; }
  void setDelegate(ZQLValidatedTextAlertDelegate* delegate) { mDelegate = delegate; }

  // Shows the alert as a sheet on the window (window-modal, returns at once); the first time,
  // windowDidLoad runs before it shows.
  void beginSheet(QWidget* window);
  // Empties the error label, makes OK the default button, lets the delegate fill the alert and
  // validates the current text. Runs once.
  void windowDidLoad();

  void toggleStateBasedOnTextInputValidity(bool valid);
  void okButtonAction();
  void cancelButtonAction();
  void setButtonText(const QString& text);

  QLabel* titleLabel() const { return mTitleLabel; }
  QLabel* descriptionLabel() const { return mDescriptionLabel; }
  QLineEdit* textField() const { return mTextField; }
  QLabel* errorLabel() const { return mErrorLabel; }
  QLabel* iconImage() const { return mIconImage; }
  QPushButton* okButton() const { return mOkButton; }
  QPushButton* cancelButton() const { return mCancelButton; }

 private:
  void validate();

  std::unique_ptr<Ui::ZQLValidatedTextAlertController> mUi;
  QLabel* mTitleLabel = nullptr;
  QLabel* mDescriptionLabel = nullptr;
  QLineEdit* mTextField = nullptr;
  QLabel* mErrorLabel = nullptr;
  QLabel* mIconImage = nullptr;
  QPushButton* mOkButton = nullptr;
  QPushButton* mCancelButton = nullptr;
  ZQLValidatedTextAlertDelegate* mDelegate = nullptr;
  bool mLoaded = false;
};
