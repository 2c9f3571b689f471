#pragma once

#include <zqf/api/framework/CommandCategory.h>

namespace Api {

class ExternalApi;

// The documentation entry point of an external API: what it offers at the client's own level.
//   "GetName", "GetDescription"                  {"text"}
//   "ListCommands"                               {"commandIdentifiers"}: commands at or below the level
//   "ListCommandsByCategory" (100)               {"categories": [{"categoryName", "categoryDescription",
//   "ListStreamsByCategory" (100)                  "commands" or "streams"}]}, by category name
//   "GetCommonCommandJsonSchema"                 {"requestSchema", "responseSchema", "errorSchema"}
//   "GetCommonStreamJsonSchema"                  {"responseSchema", "errorSchema"}
//   "GetCommandDescription" (commandIdentifier)  {"text", "commandCategory", "accessLevel", "commandIdentifier"}
//   "GetCommandJsonSchema" (commandIdentifier)   {"commandIdentifier", "requestSchema", "responseSchema",
//   "errorSchema"} "GetStreamJsonSchema" (commandIdentifier)    {"commandIdentifier", "responseSchema", "initSchema",
//   "errorSchema"}
// at level 10 unless marked. The handlers hold only a reference to the API, which owns them, and
// answer from its registries as they are when they run, so later registrations show too.
namespace IntrospectionApiV1 {

// Registers the ten commands in the order above, each under `category`. A name already taken
// throws as ExternalApi::RegisterCommand does; the commands registered before it stay.
void RegisterCommands(CommandCategory category, ExternalApi& api);

}  // namespace IntrospectionApiV1
}  // namespace Api
