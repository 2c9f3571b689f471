#include <modules/arrayconnection/ArrayDebugApi.h>

#include <modules/arrayconnection/ArrayDebugModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqKeyValueList.h>

namespace Api {
namespace ArrayDebugApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, ArrayDebugModule* module) {
  using Root = Json::Schema::RootSchema<Json::Schema::Object>;

  Root list("http://json-schema.org/schema#", "");
  list.AddStringProperty("arrayIdentifier", true).SetDescription("The identifier of a connected array");
  api.RegisterCommand(
      "DebugArrayListCommands",
      [module](ZqKeyValueList request) {
        return module->HandleCommand("DebugArrayListCommands",
                                     ZqKeyValueList{{"arrayIdentifier", request.Get("arrayIdentifier")}});
      },
      CommandDocumentation{"List the debug commands of a connected array, each with its description", category,
                           list.ToKeyValueList(), ZqKeyValueList()},
      AccessLevel::Extended, CommandOptions{});

  // A request's "command" names the API's command, so the array's command comes as "debugCommand".
  Root execute("http://json-schema.org/schema#", "");
  execute.AddStringProperty("arrayIdentifier", true).SetDescription("The identifier of a connected array");
  execute.AddStringProperty("debugCommand", true)
      .SetDescription("The name of one of the array's debug commands (DebugArrayListCommands)");
  execute.AddObjectProperty("parameters", false).SetDescription("The debug command's parameters; none when absent");
  api.RegisterCommand(
      "DebugArrayExecuteCommand",
      [module](ZqKeyValueList request) {
        ZqKeyValueList forwarded{{"arrayIdentifier", request.Get("arrayIdentifier")},
                                 {"command", request.Get("debugCommand")}};
        if (request.HasKey("parameters")) forwarded.Add({"parameters", request.Get("parameters")});
        return module->HandleCommand("DebugArrayExecuteCommand", forwarded);
      },
      CommandDocumentation{"Run one debug command on a connected array and answer with its reply", category,
                           execute.ToKeyValueList(), ZqKeyValueList()},
      AccessLevel::Extended, CommandOptions{});
}

}  // namespace ArrayDebugApi
}  // namespace Api
