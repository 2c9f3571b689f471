#include <core/webinterface/WebInterfaceCommandRouter.h>

#include <core/webinterface/WebInterfaceMessage.h>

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
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace {

std::string Interface(const char* reply) { return std::string(WebInterfaceCommandRouter::kWebInterface) + "." + reply; }

// The arguments' key-value list; empty arguments are an empty list.
ZqKeyValueList ParseArguments(const std::string& arguments) {
  if (arguments.empty()) return {};
  const auto value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(arguments), -1);
  return value->GetKeyValueList();
}

std::string UnknownCommand(const std::string& id, const std::string& name, const std::string& command) {
  return WebInterfaceMessage::Format(id, Interface("UnknownCommandError"),
                                     "{\"command\":" + ZqValue(name + "." + command).ToJson(false) + " }");
}

}  // namespace

struct WebInterfaceCommandRouter::Shared {
  std::mutex mutex;
  bool alive = true;
  std::function<void(const std::string&)> send;

  void Send(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex);
    if (alive && send) send(reply);
  }
};

WebInterfaceCommandRouter::WebInterfaceCommandRouter(Options options, std::function<void(const std::string&)> send)
    : mOptions(std::move(options)), mShared(std::make_shared<Shared>()) {
  mShared->send = std::move(send);
}

WebInterfaceCommandRouter::~WebInterfaceCommandRouter() {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  mShared->alive = false;
}

void WebInterfaceCommandRouter::SetSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  mHandshakeReceived = false;
}

void WebInterfaceCommandRouter::HandleHandshake(const std::string& id, const std::string& arguments) {
  ZqKeyValueList parsed;
  try {
    parsed = ParseArguments(arguments);
  } catch (const std::exception& error) {
    ZqPrintError("%s Handshake arguments are no JSON object: %s", mOptions.logName.c_str(), error.what());
    mShared->Send(WebInterfaceMessage::Format(id, Interface("StartSessionError"), kExpectedStartSession));
    return;
  }
  mHandshakeReceived = true;
  const ZqKeyValueList reply = mOptions.handshake ? mOptions.handshake(parsed, mSession) : ZqKeyValueList();
  mShared->Send(WebInterfaceMessage::Format(id, Interface("StartSessionResponse"), ZqValue(reply).ToJson(false)));
}

void WebInterfaceCommandRouter::HandleMessage(const std::string& text) {
  const WebInterfaceMessage message = WebInterfaceMessage::Parse(text);
  if (!mHandshakeReceived) {
    if (message.name == kWebInterface && message.command == "StartSession") {
      HandleHandshake(message.id, message.arguments);
      return;
    }
    ZqPrintError("%s Invalid handshake command: '%s.%s'", mOptions.logName.c_str(), message.name.c_str(),
                 message.command.c_str());
    mShared->Send(WebInterfaceMessage::Format(message.id, Interface("StartSessionError"), kExpectedStartSession));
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
  const bool refused =
      module != nullptr && std::any_of(mOptions.refused.begin(), mOptions.refused.end(), [&](const auto& entry) {
        return entry.second == message.command && entry.first == module->GetModuleId();
      });
  if ((module == nullptr && !resource) || refused) {
    if (refused) {
      ZqPrintWarning("%s Refused the command %s.%s", mOptions.logName.c_str(), message.name.c_str(),
                     message.command.c_str());
    }
    mShared->Send(UnknownCommand(message.id, message.name, message.command));
    return;
  }
  const std::weak_ptr<Shared> weak = mShared;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [weak, module, resource, message, logName = mOptions.logName] {
            const std::shared_ptr<Shared> shared = weak.lock();
            if (!shared) return;
            std::string reply;
            try {
              CommandHandler* handler =
                  module != nullptr ? module->GetCommandHandler() : static_cast<CommandHandler*>(resource.get());
              if (handler == nullptr) throw ZqUnknownCommandError(message.command);
              const ZqKeyValueList result = handler->HandleCommand(message.command, ParseArguments(message.arguments));
              reply = WebInterfaceMessage::Format(message.id, message.name + "." + message.command + "Response",
                                                  ZqValue(result).ToJson(false));
            } catch (const ZqUnknownCommandError&) {
              reply = UnknownCommand(message.id, message.name, message.command);
            } catch (const std::exception& error) {
              ZqPrintError("%s Exception when handling command %s: %s", logName.c_str(), message.command.c_str(),
                           error.what());
              reply = WebInterfaceMessage::Format(
                  message.id, Interface("CommandException"),
                  ZqValue(ZqKeyValueList{{"command", ZqValue(message.name + "." + message.command)},
                                         {"exception", ZqValue(std::string(error.what()))}})
                      .ToJson(false));
            }
            shared->Send(reply);
          },
          "WebCommand");
}
