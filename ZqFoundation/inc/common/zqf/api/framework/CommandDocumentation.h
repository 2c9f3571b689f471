#pragma once

#include <zqf/api/framework/CommandCategory.h>
#include <zqf/value/ZqKeyValueList.h>

#include <optional>
#include <string>
#include <utility>

namespace Api {

// What a command set gives when it registers a command. The request schema describes the
// command's parameters, that is the top-level keys of a request beside "command" and "id"; the
// response schema describes the "data" object of the reply. An empty schema accepts anything.
struct CommandDocumentation {
  std::string description;
  CommandCategory category;
  ZqKeyValueList requestSchema;
  ZqKeyValueList responseSchema;
};

// The same for a stream (request schema: the subscription parameters when a subscription is
// created or updated; response schema: the "data" object of each stream message) and for an
// upload state (request schema: the parameters that start an upload; the rest is not kept).
struct StreamDocumentation {
  std::string description;
  CommandCategory category;
  ZqKeyValueList requestSchema;
  ZqKeyValueList responseSchema;
};

// The options of one command; the default is all clear.
struct CommandOptions {
  // When the flag is set, every reply carries "kill" with the text, and the API asks its kill
  // receivers to close the connection after the reply.
  std::pair<bool, std::string> kill{false, std::string()};
  // The command must run in order with binary frames (IExternalApi::SyncsWithBinary).
  bool syncsWithBinary = false;
  // When set, requests are checked against this schema instead of the documented request schema:
  // a command whose handler judges some values itself, with its own texts, documents them (an
  // "enum", say) without the check refusing them first.
  std::optional<ZqKeyValueList> validationSchema;
};

}  // namespace Api
