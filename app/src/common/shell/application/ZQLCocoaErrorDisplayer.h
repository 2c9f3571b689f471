#pragma once

#include <memory>
#include <optional>
#include <string>

class MessageReturnHandler;
class QWidget;

// One message of the user-error handler as an alert on the main window: the title as its
// message, the text as its informative text, the buttons in order (each only after the one
// before it and when present). When it ends, the handler (if any) gets the chosen button's index.
// Made on any thread; runs on the main thread and keeps itself until the alert ends.
class ZQLCocoaErrorDisplayer : public std::enable_shared_from_this<ZQLCocoaErrorDisplayer> {
 public:
  ZQLCocoaErrorDisplayer(MessageReturnHandler* handler, std::string title, std::optional<std::string> text,
                         std::optional<std::string> defaultButton, std::optional<std::string> secondButton,
                         std::optional<std::string> thirdButton);
  // Shows the alert window-modal on the window (application-modal without one).
  void run(QWidget* window);

 private:
  MessageReturnHandler* mReturnHandler;
  std::string mTitle;
  std::optional<std::string> mText;
  std::optional<std::string> mDefaultButtonLabel;
  std::optional<std::string> mSecondButtonLabel;
  std::optional<std::string> mThirdButtonLabel;
};
