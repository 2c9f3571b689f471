/*
 * Connects a web interface to a session by handing its text messages to a
 * WebInterfaceCommandRouter and supplying the reply to the handshake. That reply is built on
 * request from the session and engine last given to setSession(), so its content depends on
 * whether an engine is set.
 */
#include <shell/bridge/ZQLWebCommandRouter.h>

#include <shell/session/CocoaSession.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/session/Session.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kHandleName = "-[ZQLWebViewConnector handleMessage:]";

// Throws for any severity but these two, and nothing here catches it, so one such error stops the
// whole handshake reply.
ZqValue SeverityText(SystemEventSeverity severity) {
  switch (severity) {
    case SystemEventSeverity::Warning:
      return ZqValue("warning");
    case SystemEventSeverity::Error:
      return ZqValue("error");
    default:
      throw std::runtime_error("ZqKeyValueList SystemEventHandler::SystemError::AsList() const Unhandled severity");
  }
}

}  // namespace

// The handshake callback captures this and reads the members only when it runs, so it sees the
// current session. The object must therefore stay at its address.
ZQLWebCommandRouter::ZQLWebCommandRouter(std::function<void(const std::string&)> send)
    : mRouter(
          WebInterfaceCommandRouter::Options{
              kHandleName, [this](const ZqKeyValueList&, std::shared_ptr<Session>&) { return handshakeReply(); }, {}},
          std::move(send)) {}

ZQLWebCommandRouter::~ZQLWebCommandRouter() = default;

void ZQLWebCommandRouter::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  // Copied before the move below, because handshakeReply() needs a session pointer of its own.
  mSession = session;
  mEngine = engine;
  mRouter.SetSession(std::move(session), engine);
}

ZqKeyValueList ZQLWebCommandRouter::handshakeReply() const {
  const auto* cocoa = dynamic_cast<const CocoaSession*>(mSession.get());
  ZqKeyValueList reply;
  // With no session, or one that is not a CocoaSession, the cast gives null and the fixed id is
  // sent instead.
  reply.Add({"sessionId", ZqValue(cocoa != nullptr ? cocoa->GetId() : std::string(CocoaSession::kSessionId))});
  // mEngine only tells whether an engine is there; the main module comes from a static call.
  if (mEngine != nullptr) {
    ProductMainModule& main = ZqEngine::GetMainModule();
    reply.Add({"productName", ZqValue(main.GetProductName())});
    reply.Add({"productVersion", ZqValue(main.GetProductVersion().ToString(ZqVersion::Full))});
    reply.Add({"hostname", ZqValue("localhost")});
    const auto errors = main.GetSystemErrors();
    // Without errors the systemErrors key is left out rather than sent as an empty list.
    if (!errors.empty()) {
      ZqValueList list;
      for (const auto& error : errors) {
        list.push_back(ZqValue(ZqKeyValueList{{"key", ZqValue(error.key)},
                                              {"title", ZqValue(std::string(error.title))},
                                              {"message", ZqValue(error.message)},
                                              {"severity", SeverityText(error.severity)}}));
      }
      reply.Add({"systemErrors", ZqValue(std::move(list))});
    }
  } else {
    reply.Add({"hostname", ZqValue("localhost")});
  }
  return reply;
}

void ZQLWebCommandRouter::handleMessage(const std::string& text) { mRouter.HandleMessage(text); }
