#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>
#include <utility>

namespace Api {

// The kind of exchange an external-API message belongs to. Its identifier is the key under which
// a message names the command, upload or stream it concerns.
enum class MessageClass : int {
  Common = 0,   // "common": errors that belong to no command
  Command = 1,  // the command word
  Binary = 2,   // the binary word
  Stream = 3,   // the stream word
};

// Builds the external API's messages and the JSON schemas that describe them. Messages are
// key-value lists whose key order is part of the format:
//   output: "ok" true, the class identifier and "id" (each copied from the base list when there),
//           "streamId" (class Stream only, when the base has it), "data", and "kill" with the
//           kill text when the kill flag is set;
//   error:  "ok" false, the identifier, "id", "streamId" as above, then "error".
// The base is the request for command messages, the stream writer's identity for stream
// messages and {"binary": state name} for uploads. Values are copied; nothing refers back.
//
// The words are fixed at construction; the formatter keeps no other state, so one instance may
// serve any number of threads at once.
class ExternalApiFormatter {
 public:
  using KillOption = std::pair<bool, std::string>;

  ExternalApiFormatter(std::string commandWord, std::string streamWord, std::string binaryWord);

  // "common", or the word of the class. Throws std::runtime_error "Unknown message class" for a
  // value outside 0 to 3 (as do the builders below that take a class).
  std::string MessageIdentifierFromClass(MessageClass messageClass) const;

  // {"ok": ok}, then the identifier and "id", each when the base has it.
  static ZqKeyValueList ConstructBaseMessage(const std::string& identifier, bool ok, const ZqKeyValueList& base);
  ZqKeyValueList ConstructOutputMessage(MessageClass messageClass, ZqKeyValueList data, const ZqKeyValueList& base,
                                        const KillOption& kill) const;
  ZqKeyValueList ConstructErrorMessage(MessageClass messageClass, std::string error, const ZqKeyValueList& base) const;

  // The schema of an output message: "properties" (the identifier as a string, "id" string or
  // number, "ok" boolean, "data" the data schema unchanged, "kill" string) and "required"
  // [identifier, "ok", "data"]; no "type" and no "description".
  static ZqKeyValueList CreateOutputMessageSchema(const std::string& identifier, ZqKeyValueList dataSchema);
  ZqKeyValueList CreateOutputMessageSchema(MessageClass messageClass, ZqKeyValueList dataSchema) const;
  // The schema of an error message: "description" "Error response", "properties" (the
  // identifier as a string, with "const" name when the name is not empty, "id", "ok", "error")
  // and "required" [identifier, "ok", "error"].
  static ZqKeyValueList CreateErrorMessageSchema(const std::string& identifier, const std::string& name);
  ZqKeyValueList CreateErrorMessageSchema(MessageClass messageClass, const std::string& name) const;
  // The schema of a whole request of the named command: the request schema (of its parameters)
  // with "command" (a constant of the name unless it is empty, required) and the optional "id"
  // merged in; an empty request schema gives {"properties": {"command", "id"}, "required":
  // ["command"], "type": "object"}.
  ZqKeyValueList CreateInputMessageSchema(const std::string& name, ZqKeyValueList requestSchema) const;

  // The text under the command word; empty when it is missing or not a text.
  std::string ParseCommand(const ZqKeyValueList& request) const;

  const std::string& CommandWord() const { return commandWord_; }
  const std::string& StreamWord() const { return streamWord_; }
  const std::string& BinaryWord() const { return binaryWord_; }

 private:
  const std::string& Identifier(MessageClass messageClass) const;
  ZqKeyValueList ConstructMessage(MessageClass messageClass, bool ok, const ZqKeyValueList& base) const;

  std::string commandWord_;
  std::string streamWord_;
  std::string binaryWord_;
};

}  // namespace Api
