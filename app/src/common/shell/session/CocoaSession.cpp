/*
 * Local session that hands user messages to the engine's UserErrorHandler role. The three message
 * methods behave alike, as the second and third forward to the first. Commands are not supported
 * and end in an exception.
 */
#include <shell/session/CocoaSession.h>

#include <core/engine/ZqEngine.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/error/ZqException.h>

CocoaSession::CocoaSession(ZqEngine* engine) : mEngine(engine) {}

void CocoaSession::ShowUserMessageA(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                                    const std::string& defaultButton, const std::string& secondButton,
                                    const std::string& thirdButton) {
  // Without an engine the message is dropped silently, and nothing here calls the handler, so a
  // caller must not count on an answer.
  if (mEngine == nullptr) {
    return;
  }
  // The role is looked up for each message and may be absent, in which case the message is dropped
  // as well.
  if (UserErrorHandler* errors = FindRole<UserErrorHandler>(*mEngine)) {
    errors->ShowMessage(handler, title, text, defaultButton, secondButton, thirdButton);
  }
}

void CocoaSession::ShowUserMessageB(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                                    const std::string& defaultButton, const std::string& secondButton,
                                    const std::string& thirdButton) {
  ShowUserMessageA(handler, title, text, defaultButton, secondButton, thirdButton);
}

void CocoaSession::ShowUserMessageC(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                                    const std::string& defaultButton, const std::string& secondButton,
                                    const std::string& thirdButton) {
  ShowUserMessageA(handler, title, text, defaultButton, secondButton, thirdButton);
}

std::string CocoaSession::GetId() const { return kSessionId; }

// Throws for every command, whatever its name or arguments, so callers must be ready for
// ZqException.
void CocoaSession::SendCommand(const std::string& /*command*/, const ZqKeyValueList& /*arguments*/) {
  throw ZqException(ZqErrorKind::Unsupported, "CocoaSession::SendCommand Not implemented");
}

std::string CocoaSession::GetDescription() const { return "Local application session."; }
