#pragma once

#include <core/engine/SystemEventHandler.h>

#include <string>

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
  // Shows the error's title and message with the one button "Ok".
  virtual void ReportUserError(const SystemEventHandler::SystemError& error);
  // Withdraws the message shown for the key of a system error; nothing by default.
  virtual void WithdrawUserError(const std::string& key);
};
