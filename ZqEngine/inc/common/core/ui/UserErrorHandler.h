#pragma once

#include <core/engine/SystemEventHandler.h>

#include <string>

class MessageReturnHandler;

// Shows messages to the user; a role, filled by the UI module. Implementations return at once,
// whatever thread asks.
class UserErrorHandler {
 public:
  static constexpr const char* kRoleId = "com.brellix.ui.UserErrorHandler";

  virtual ~UserErrorHandler() = default;

  // A message with up to three buttons; an empty second or third text leaves that button out.
  virtual void ShowUserMessage(int kind, const std::string& title, const std::string& text,
                               const std::string& defaultButton, const std::string& secondButton,
                               const std::string& thirdButton) = 0;
  // The same with a handler (not owned, may be null) that later receives the chosen button's
  // index; the default drops the handler and shows the message.
  virtual void ShowMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                           const std::string& defaultButton, const std::string& secondButton,
                           const std::string& thirdButton);
  // Shows the error's title and message with the one button "Ok".
  virtual void ReportUserError(const SystemEventHandler::SystemError& error);
  // Withdraws the message shown for the key of a system error; nothing by default.
  virtual void WithdrawUserError(const std::string& key);
};
