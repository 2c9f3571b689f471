/*
 * Builds the envelope of API messages and the JSON schemas that describe it. Output and error
 * messages both start from ConstructMessage, which sets "ok" and copies the identifying keys from
 * a base, and then add "data" or "error". The message class selects the identifier key through
 * Identifier, so messages and their schemas use the same word. ParseCommand reads the command word
 * back out of a request.
 */
#include <zqf/api/framework/ExternalApiFormatter.h>

#include <zqf/error/ZqException.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <utility>

namespace Api {
namespace {

const std::string kCommonWord = "common";

ZqKeyValueList StringOrNumberType() { return ZqKeyValueList("type", ZqValueList{"string", "number"}); }

}  // namespace

ExternalApiFormatter::ExternalApiFormatter(std::string commandWord, std::string streamWord, std::string binaryWord)
    : commandWord_(std::move(commandWord)), streamWord_(std::move(streamWord)), binaryWord_(std::move(binaryWord)) {}

// Gives a reference to a member or to kCommonWord, so it stays valid as long as the formatter
// does. The throw after the switch handles a value outside the four cases.
const std::string& ExternalApiFormatter::Identifier(MessageClass messageClass) const {
  switch (messageClass) {
    case MessageClass::Common:
      return kCommonWord;
    case MessageClass::Command:
      return commandWord_;
    case MessageClass::Binary:
      return binaryWord_;
    case MessageClass::Stream:
      return streamWord_;
  }
  throw ZqException(ZqErrorKind::InvalidInput, "Unknown message class");
}

std::string ExternalApiFormatter::MessageIdentifierFromClass(MessageClass messageClass) const {
  return Identifier(messageClass);
}

// Only the identifier and "id" are taken from the base, each only if present. With identifier
// "command", a base of command "x", id 7 and size 3 gives ok, command "x" and id 7.
ZqKeyValueList ExternalApiFormatter::ConstructBaseMessage(const std::string& identifier, bool ok,
                                                          const ZqKeyValueList& base) {
  ZqKeyValueList message("ok", ok);
  if (base.HasKey(identifier)) message.Add({identifier, base.Get(identifier)});
  // A base whose identifier is "id" has given it already.
  if (base.HasKey("id") && identifier != "id") message.Add({"id", base.Get("id")});
  return message;
}

ZqKeyValueList ExternalApiFormatter::ConstructMessage(MessageClass messageClass, bool ok,
                                                      const ZqKeyValueList& base) const {
  const std::string& identifier = Identifier(messageClass);
  ZqKeyValueList message = ConstructBaseMessage(identifier, ok, base);
  // The last test matters when the stream word is itself "streamId", as ConstructBaseMessage has
  // then copied the key already.
  if (messageClass == MessageClass::Stream && base.HasKey("streamId") && !message.HasKey("streamId")) {
    message.Add({"streamId", base.Get("streamId")});
  }
  return message;
}

ZqKeyValueList ExternalApiFormatter::ConstructOutputMessage(MessageClass messageClass, ZqKeyValueList data,
                                                            const ZqKeyValueList& base, const KillOption& kill) const {
  ZqKeyValueList message = ConstructMessage(messageClass, true, base);
  message.AddOrOverwrite({"data", std::move(data)});
  // kill.first says whether the key appears at all. The empty option that ExternalApi passes for
  // stream and binary messages leaves it out.
  if (kill.first) message.AddOrOverwrite({"kill", kill.second});
  return message;
}

ZqKeyValueList ExternalApiFormatter::ConstructErrorMessage(MessageClass messageClass, std::string error,
                                                           const ZqKeyValueList& base) const {
  ZqKeyValueList message = ConstructMessage(messageClass, false, base);
  message.AddOrOverwrite({"error", std::move(error)});
  return message;
}

ZqKeyValueList ExternalApiFormatter::CreateOutputMessageSchema(const std::string& identifier,
                                                               ZqKeyValueList dataSchema) {
  ZqKeyValueList properties;
  properties.AddOrOverwrite({identifier, Json::TypeJson("string")});
  properties.AddOrOverwrite({"id", StringOrNumberType()});
  properties.AddOrOverwrite({"ok", Json::TypeJson("boolean")});
  properties.AddOrOverwrite({"data", std::move(dataSchema)});
  properties.AddOrOverwrite({"kill", Json::TypeJson("string")});
  // "id" and "kill" are described but not required, because a message carries them only in some
  // cases.
  return Json::Schema::Create(properties, {identifier, "ok", "data"}, "");
}

ZqKeyValueList ExternalApiFormatter::CreateOutputMessageSchema(MessageClass messageClass,
                                                               ZqKeyValueList dataSchema) const {
  return CreateOutputMessageSchema(Identifier(messageClass), std::move(dataSchema));
}

ZqKeyValueList ExternalApiFormatter::CreateErrorMessageSchema(const std::string& identifier, const std::string& name) {
  ZqKeyValueList identifierSchema = Json::TypeJson("string");
  // With a name, the schema accepts just that identifier value; an empty name allows any string.
  if (!name.empty()) identifierSchema.Add({"const", name});
  ZqKeyValueList properties;
  properties.AddOrOverwrite({identifier, std::move(identifierSchema)});
  properties.AddOrOverwrite({"id", StringOrNumberType()});
  properties.AddOrOverwrite({"ok", Json::TypeJson("boolean")});
  properties.AddOrOverwrite({"error", Json::TypeJson("string")});
  return Json::Schema::Create(properties, {identifier, "ok", "error"}, "Error response");
}

ZqKeyValueList ExternalApiFormatter::CreateErrorMessageSchema(MessageClass messageClass,
                                                              const std::string& name) const {
  return CreateErrorMessageSchema(Identifier(messageClass), name);
}

// Adds the envelope to a command's own schema: the command word is required and, when a name is
// given, fixed to it, while "id" is optional and may be a string or a number.
ZqKeyValueList ExternalApiFormatter::CreateInputMessageSchema(const std::string& name,
                                                              ZqKeyValueList requestSchema) const {
  Json::Schema::Schema<Json::Schema::Object> message("");
  auto& command = message.AddStringProperty(commandWord_, true);
  if (!name.empty()) command.SetConst(name);
  message.AddMultiTypeProperty<Json::Schema::String, Json::Schema::Number>("id", false)
      .SetDescription("Optional identifier that will be included in the command response.");
  return ZqKeyValueList::Extend(std::move(requestSchema), message.ToKeyValueList(), true, true);
}

// A missing command and one of another type, such as the number 5, both give an empty string.
// RunCommand takes that as no command, so a command given as "" is refused in the same way.
std::string ExternalApiFormatter::ParseCommand(const ZqKeyValueList& request) const {
  if (!request.HasKey(commandWord_)) return std::string();
  const ZqValue& command = request.Get(commandWord_);
  return command.GetValueType() == ZqValue::ZqValueType::String ? command.GetString() : std::string();
}

}  // namespace Api
