#pragma once

// Receives the button the user chose in a message (UserErrorHandler::ShowMessage): 0 for the
// default button, 1 for the second, 2 for the third. Called on the user interface's main thread.
class MessageReturnHandler {
 public:
  virtual ~MessageReturnHandler() = default;
  virtual void ButtonChosen(int index) = 0;
};
