#include <core/ui/UserErrorHandler.h>

#include <cstring>

void UserErrorHandler::ReportUserError(const SystemEventHandler::SystemError& error) {
  // The title is a fixed-size text; a missing terminator ends it at the array's end.
  const std::string title(error.title, strnlen(error.title, sizeof(error.title)));
  ShowUserMessage(0, title, error.message, "Ok", "", "");
}

void UserErrorHandler::ShowMessage(MessageReturnHandler* /*handler*/, const std::string& title, const std::string& text,
                                   const std::string& defaultButton, const std::string& secondButton,
                                   const std::string& thirdButton) {
  ShowUserMessage(0, title, text, defaultButton, secondButton, thirdButton);
}

void UserErrorHandler::WithdrawUserError(const std::string& /*key*/) {}
