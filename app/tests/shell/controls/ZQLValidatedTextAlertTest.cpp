// The validated text alert: OK follows the delegate after every edit, Return confirms only a
// valid text, the sheet ends with 1 for OK and 0 for Cancel.
#include <shell/controls/ZQLValidatedTextAlertController.h>

#include "ControlsTestApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zqlvalidated_text_alert_test {

namespace {

// Accepts names of at least three letters; says why otherwise.
class NameDelegate : public ZQLValidatedTextAlertDelegate {
 public:
  bool isTextInputValid(const QString& text) override {
    asked.push_back(text.toStdString());
    const bool valid = text.size() >= 3;
    if (alert != nullptr) alert->errorLabel()->setText(valid ? "" : "At least three letters");
    return valid;
  }
  ZQLValidatedTextAlertController* alert = nullptr;
  std::vector<std::string> asked;
};

class LoadingDelegate : public NameDelegate {
 public:
  void alertDidLoad(ZQLValidatedTextAlertController& loaded) override {
    loaded.titleLabel()->setText("Save preset");
    loaded.textField()->setText("ab");
    loaded.setButtonText("Save");
    loadedBeforeAsked = asked.empty();
  }
  bool loadedBeforeAsked = false;
};

void Type(QWidget& widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&widget, &press);
  }
}

void Key(QWidget& widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

class ZQLValidatedTextAlertTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    window.resize(400, 300);
    window.show();
  }
  // Begins the sheet with the delegate; the result arrives through finished.
  void Begin(ZQLValidatedTextAlertController& alert, NameDelegate& delegate) {
    delegate.alert = &alert;
    alert.setDelegate(&delegate);
    QObject::connect(&alert, &QDialog::finished, [this](int code) { result = code; });
    alert.beginSheet(&window);
    QApplication::processEvents();
  }
  QWidget window;
  std::optional<int> result;
};

TEST_F(ZQLValidatedTextAlertTest, OkIsEnabledOnlyWhileTheDelegateAcceptsTheText) {
  ZQLValidatedTextAlertController alert;
  LoadingDelegate delegate;
  Begin(alert, delegate);
  EXPECT_TRUE(delegate.loadedBeforeAsked) << "alertDidLoad before the first validation";
  EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert.okButton()->text().toStdString(), "Save");
  EXPECT_FALSE(alert.okButton()->isEnabled()) << "the initial text is rejected at once";
  EXPECT_EQ(alert.errorLabel()->text().toStdString(), "At least three letters");
  struct Step {
    const char* typed;  // nullptr: a backspace
    bool okEnabled;
  };
  alert.textField()->setFocus();
  alert.textField()->end(false);
  for (const Step& step : std::vector<Step>{{"c", true}, {nullptr, false}, {"x", true}, {"yz", true}}) {
    if (step.typed != nullptr) {
      Type(*alert.textField(), step.typed);
    } else {
      Key(*alert.textField(), Qt::Key_Backspace);
    }
    EXPECT_EQ(alert.okButton()->isEnabled(), step.okEnabled) << alert.textField()->text().toStdString();
  }
  EXPECT_EQ(delegate.asked, (std::vector<std::string>{"ab", "abc", "ab", "abx", "abxy", "abxyz"}))
      << "every keystroke asks again";
  EXPECT_FALSE(result.has_value());
}

TEST_F(ZQLValidatedTextAlertTest, ReturnConfirmsOnlyAValidText) {
  ZQLValidatedTextAlertController alert;
  NameDelegate delegate;
  Begin(alert, delegate);
  EXPECT_EQ(delegate.asked, std::vector<std::string>{""}) << "validated once without alertDidLoad";
  Key(*alert.textField(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(result.has_value()) << "OK is disabled";
  EXPECT_TRUE(alert.isVisible());
  Type(*alert.textField(), "Road noise");
  Key(*alert.textField(), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(alert.textField()->text().toStdString(), "Road noise") << "the owner reads the text";
}

TEST_F(ZQLValidatedTextAlertTest, TheButtonsEndTheSheetWithOneOrZero) {
  struct Case {
    const char* text;
    bool ok;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"valid", true, 1}, {"valid", false, 0}, {"x", false, 0}}) {
    SCOPED_TRACE(std::string(c.text) + (c.ok ? " OK" : " Cancel"));
    result.reset();
    ZQLValidatedTextAlertController alert;
    NameDelegate delegate;
    Begin(alert, delegate);
    Type(*alert.textField(), c.text);
    (c.ok ? alert.okButton() : alert.cancelButton())->click();
    QApplication::processEvents();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.code);
    EXPECT_FALSE(alert.isVisible());
  }
}

TEST_F(ZQLValidatedTextAlertTest, WithoutADelegateOkStaysDisabled) {
  ZQLValidatedTextAlertController alert;
  alert.beginSheet(&window);
  Type(*alert.textField(), "anything");
  EXPECT_FALSE(alert.okButton()->isEnabled());
  alert.cancelButtonAction();
}

}  // namespace

}  // namespace zqlvalidated_text_alert_test
