#include <core/ui/UserErrorHandler.h>

#include <cstring>

void UserErrorHandler::ReportUserError(const SystemEventHandler::SystemError& error) {
  // The title is a fixed-size text; a missing terminator ends it at the array's end.
  const std::string title(error.title, strnlen(error.title, sizeof(error.title)));
  ShowUserMessage(0, title, error.message, "Ok", "", "");
}

void UserErrorHandler::WithdrawUserError(const std::string& /*key*/) {}
