#include "shell/application/ZQLCocoaErrorDisplayer.h"

#include <core/ui/MessageReturnHandler.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

ZQLCocoaErrorDisplayer::ZQLCocoaErrorDisplayer(MessageReturnHandler* handler, std::string title,
                                               std::optional<std::string> text,
                                               std::optional<std::string> defaultButton,
                                               std::optional<std::string> secondButton,
                                               std::optional<std::string> thirdButton)
    : mReturnHandler(handler),
      mTitle(std::move(title)),
      mText(std::move(text)),
      mDefaultButtonLabel(std::move(defaultButton)),
      mSecondButtonLabel(std::move(secondButton)),
      mThirdButtonLabel(std::move(thirdButton)) {}

void ZQLCocoaErrorDisplayer::run(QWidget* window) {
  auto* alert = new QMessageBox(window);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  alert->setText(QString::fromStdString(mTitle));
  if (mText) {
    alert->setInformativeText(QString::fromStdString(*mText));
  }
  std::vector<QAbstractButton*> buttons;
  for (const auto* label : {&mDefaultButtonLabel, &mSecondButtonLabel, &mThirdButtonLabel}) {
    if (!*label) break;
    buttons.push_back(alert->addButton(QString::fromStdString(**label), QMessageBox::ActionRole));
  }
  if (!buttons.empty()) {
    alert->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  }
  // The displayer lives until the alert ends: it holds the handler and the labels.
  const std::shared_ptr<ZQLCocoaErrorDisplayer> self = shared_from_this();
  QObject::connect(alert, &QMessageBox::buttonClicked, alert, [self, buttons](QAbstractButton* clicked) {
    for (size_t index = 0; index < buttons.size(); ++index) {
      if (buttons[index] == clicked && self->mReturnHandler != nullptr) {
        self->mReturnHandler->ButtonChosen(static_cast<int>(index));
      }
    }
  });
  alert->open();
}
