#include <shell/bridge/ZQLWebCommandRouter.h>

#include <shell/session/CocoaSession.h>
#include <shell/webmessage/ZQLWebMessage.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/Session.h>
#include <core/session/SessionResource.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kHandleName = "-[ZQLWebViewConnector handleMessage:]";

std::string Interface(const char* reply) { return std::string(ZQLWebCommandRouter::kWebInterface) + "." + reply; }

// The arguments' key-value list; empty arguments are an empty list.
ZqKeyValueList ParseArguments(const std::string& arguments) {
  if (arguments.empty()) return {};
  const auto value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(arguments), -1);
  return value->GetKeyValueList();
}

std::string UnknownCommand(const std::string& id, const std::string& name, const std::string& command) {
  return ZQLWebMessage::Format(id, Interface("UnknownCommandError"),
                               "{\"command\":" + ZqValue(name + "." + command).ToJson(false) + " }");
}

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

struct ZQLWebCommandRouter::Shared {
  std::mutex mutex;
  bool alive = true;
  std::function<void(const std::string&)> send;

  void Send(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    if (alive && send) send(reply);
  }
};

ZQLWebCommandRouter::ZQLWebCommandRouter(std::function<void(const std::string&)> send)
    : mShared(std::make_shared<Shared>()) {
  mShared->send = std::move(send);
}

ZQLWebCommandRouter::~ZQLWebCommandRouter() {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  mShared->alive = false;
}

void ZQLWebCommandRouter::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  mHandshakeReceived = false;
}

void ZQLWebCommandRouter::handshake(const std::string& id, const std::string& arguments) {
  try {
    ParseArguments(arguments);
  } catch (const std::exception& error) {
    ZqPrintError("%s Handshake arguments are no JSON object: %s", kHandleName, error.what());
    mShared->Send(
        ZQLWebMessage::Format(id, Interface("StartSessionError"), "{ \"reason\": \"Expected StartSession Command\" }"));
    return;
  }
  mHandshakeReceived = true;
  const auto* cocoa = dynamic_cast<const CocoaSession*>(mSession.get());
  ZqKeyValueList reply;
  reply.Add({"sessionId", ZqValue(cocoa != nullptr ? cocoa->GetId() : std::string(CocoaSession::kSessionId))});
  if (mEngine != nullptr) {
    ProductMainModule& main = ZqEngine::GetMainModule();
    reply.Add({"productName", ZqValue(main.GetProductName())});
    reply.Add({"productVersion", ZqValue(main.GetProductVersion().ToString(ZqVersion::Full))});
    reply.Add({"hostname", ZqValue("localhost")});
    const auto errors = main.GetSystemErrors();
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
  mShared->Send(ZQLWebMessage::Format(id, Interface("StartSessionResponse"), ZqValue(reply).ToJson(false)));
}

void ZQLWebCommandRouter::handleMessage(const std::string& text) {
  const ZQLWebMessage message = ZQLWebMessage::Parse(text);
  if (!mHandshakeReceived) {
    if (message.name == kWebInterface && message.command == "StartSession") {
      handshake(message.id, message.arguments);
      return;
    }
    ZqPrintError("%s Invalid handshake command: '%s.%s'", kHandleName, message.name.c_str(), message.command.c_str());
    mShared->Send(ZQLWebMessage::Format(message.id, Interface("StartSessionError"),
                                        "{ \"reason\": \"Expected StartSession Command\" }"));
    return;
  }
  ZqEngineModule* module = nullptr;
  std::shared_ptr<SessionResource> resource;
  if (mEngine != nullptr) {
    module = mEngine->GetModule(message.name);
    if (module == nullptr) module = mEngine->GetModuleFillingRole(message.name);
  }
  if (module == nullptr && mSession) {
    try {
      resource = mSession->GetSessionResourcebyId(message.name);
    } catch (const std::exception&) {
      // No resource of that key either.
    }
  }
  if (module == nullptr && !resource) {
    mShared->Send(UnknownCommand(message.id, message.name, message.command));
    return;
  }
  const std::weak_ptr<Shared> weak = mShared;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [weak, module, resource, message] {
            const std::shared_ptr<Shared> shared = weak.lock();
            if (!shared) return;
            std::string reply;
            try {
              CommandHandler* handler =
                  module != nullptr ? module->GetCommandHandler() : static_cast<CommandHandler*>(resource.get());
              if (handler == nullptr) throw ZqUnknownCommandError(message.command);
              const ZqKeyValueList result = handler->HandleCommand(message.command, ParseArguments(message.arguments));
              reply = ZQLWebMessage::Format(message.id, message.name + "." + message.command + "Response",
                                            ZqValue(result).ToJson(false));
            } catch (const ZqUnknownCommandError&) {
              reply = UnknownCommand(message.id, message.name, message.command);
            } catch (const std::exception& error) {
              ZqPrintError("%s Exception when handling command %s: %s", kHandleName, message.command.c_str(),
                           error.what());
              reply = ZQLWebMessage::Format(
                  message.id, Interface("CommandException"),
                  ZqValue(ZqKeyValueList{{"command", ZqValue(message.name + "." + message.command)},
                                         {"exception", ZqValue(std::string(error.what()))}})
                      .ToJson(false));
            }
            shared->Send(reply);
          },
          "WebCommand");
}
