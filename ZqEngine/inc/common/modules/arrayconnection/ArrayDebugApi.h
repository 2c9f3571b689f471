#pragma once

#include <zqf/api/framework/CommandCategory.h>

class ArrayDebugModule;

namespace Api {

class ExternalApi;

namespace ArrayDebugApi {

// Registers the array debug module's "DebugArrayListCommands" ({"arrayIdentifier"}) and
// "DebugArrayExecuteCommand" ({"arrayIdentifier", "debugCommand", optional object "parameters"})
// at the extended access level: the debug commands change an array's firmware and identity. A
// request's "command" is the API's own command word, so the array's command travels as
// "debugCommand" and reaches the module as its "command". Each forwards its request to the module
// and answers with the module's reply; the module's errors ("Could not find array with identifier
// <id>", the array's own) become the command's error. The module is not owned and must outlive the
// API's use of the commands. Throws the API's error for a name registered twice.
void RegisterCommands(CommandCategory category, ExternalApi& api, ArrayDebugModule* module);

}  // namespace ArrayDebugApi
}  // namespace Api
