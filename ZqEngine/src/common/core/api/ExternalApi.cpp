#include <core/api/ExternalApi.h>

#include <zqf/error/ZqException.h>
#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/value/ZqValue.h>

#include <future>
#include <utility>

namespace Api {

namespace {

ZqKeyValueList ReplyHead(const ZqKeyValueList& message, bool ok) {
  ZqKeyValueList reply;
  reply.AddOrOverwrite({"ok", ok});
  reply.AddOrOverwrite({"command", message.HasKey("command") ? message.Get("command") : ZqValue("")});
  if (message.HasKey("id")) reply.AddOrOverwrite({"id", message.Get("id")});
  return reply;
}

// Sends the first answer only.
class Answer {
 public:
  Answer(ZqKeyValueList message, ExternalApi::SendFunction send)
      : mMessage(std::move(message)), mSend(std::move(send)) {}
  void Reply(ZqKeyValueList data) {
    ZqKeyValueList reply = ReplyHead(mMessage, true);
    reply.AddOrOverwrite({"data", std::move(data)});
    Send(std::move(reply));
  }
  void Error(const std::string& text) {
    ZqKeyValueList reply = ReplyHead(mMessage, false);
    reply.AddOrOverwrite({"error", text});
    Send(std::move(reply));
  }

 private:
  void Send(ZqKeyValueList reply) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mSent) return;
      mSent = true;
    }
    if (mSend) mSend(std::move(reply));
  }

  const ZqKeyValueList mMessage;
  const ExternalApi::SendFunction mSend;
  std::mutex mMutex;
  bool mSent = false;
};

}  // namespace

void ExternalApi::RegisterCommand(const std::string& name, AsyncCommand command, CommandDocumentation documentation,
                                  const AccessLevel& level, CommandOptions options) {
  if (!command) throw ZqException(ZqErrorKind::InvalidInput, "Command " + name + " has no function");
  auto entry =
      std::make_shared<Command>(Command{std::move(command), std::move(documentation), level, std::move(options)});
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCommands.count(name) != 0) {
    throw ZqException(ZqErrorKind::AlreadyExists, "Command with identifier " + name + " already exists");
  }
  mCommands.emplace(name, std::move(entry));
}

void ExternalApi::RegisterCommand(const std::string& name, SyncCommand command, CommandDocumentation documentation,
                                  const AccessLevel& level, CommandOptions options) {
  if (!command) throw ZqException(ZqErrorKind::InvalidInput, "Command " + name + " has no function");
  AsyncCommand run = [command = std::move(command)](const ZqKeyValueList& message, ReplyFunction reply, ErrorFunction) {
    reply(command(message));
  };
  RegisterCommand(name, std::move(run), std::move(documentation), level, std::move(options));
}

void ExternalApi::RunCommand(const ZqKeyValueList& message, const AccessLevel& caller, SendFunction send) const {
  auto answer = std::make_shared<Answer>(message, std::move(send));
  if (!message.HasKey("command") || message.Get("command").GetValueType() != ZqValue::ZqValueType::String) {
    answer->Error("The message names no command");
    return;
  }
  const std::string name = message.Get("command").GetString();
  std::shared_ptr<const Command> command;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCommands.find(name);
    if (found != mCommands.end()) command = found->second;
  }
  if (!command) {
    answer->Error("Unknown command: " + name);
    return;
  }
  if (caller.level < command->level.level) {
    answer->Error("Too low access level to run the command: " + name);
    return;
  }
  const Json::Schema::ValidateResult validation = Json::Schema::Validate(message, command->documentation.requestSchema);
  if (!validation.Passed()) {
    answer->Error(JsonSchemaValidationReport(validation));
    return;
  }
  const std::string prefix = "Error running command " + name + ": ";
  try {
    command->run(
        message, [answer](ZqKeyValueList data) { answer->Reply(std::move(data)); },
        [answer, prefix](const std::string& text) { answer->Error(prefix + text); });
  } catch (const std::exception& error) {
    answer->Error(prefix + error.what());
  }
}

ZqKeyValueList ExternalApi::RunCommandAndWait(const ZqKeyValueList& message, const AccessLevel& caller) const {
  auto promise = std::make_shared<std::promise<ZqKeyValueList>>();
  std::future<ZqKeyValueList> reply = promise->get_future();
  RunCommand(message, caller, [promise](ZqKeyValueList answer) { promise->set_value(std::move(answer)); });
  return reply.get();
}

bool ExternalApi::HasCommand(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCommands.count(name) != 0;
}

ZqKeyValueList ExternalApi::GetMessageSchema(const std::string& name) const {
  std::shared_ptr<const Command> command;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCommands.find(name);
    if (found == mCommands.end()) throw ZqException(ZqErrorKind::NotFound, "Unknown command: " + name);
    command = found->second;
  }
  ZqKeyValueList schema = command->documentation.requestSchema;
  ZqKeyValueList properties =
      schema.HasKey("properties") ? schema.Get("properties").GetKeyValueList() : ZqKeyValueList();
  properties.AddOrOverwrite({"command", ZqKeyValueList("type", ZqValue("string"))});
  properties.AddOrOverwrite({"id", ZqKeyValueList()});
  schema.AddOrOverwrite({"properties", properties});
  return schema;
}

}  // namespace Api
