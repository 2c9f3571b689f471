#include <zqf/api/commands/IntrospectionApiV1.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Api::IntrospectionApiV1 {
namespace {

using ObjectSchema = Json::Schema::Schema<Json::Schema::Object>;

const char* const kIdentifierKey = "commandIdentifier";

void AddStringList(ObjectSchema& schema, const std::string& key) {
  schema.AddArrayProperty(key, true).AddItem(Json::Schema::Schema<Json::Schema::String>(""));
}

// An object schema whose properties are all required strings.
ZqKeyValueList StringsSchema(std::initializer_list<const char*> keys) {
  ObjectSchema schema("");
  for (const char* key : keys) schema.AddStringProperty(key, true);
  return schema.ToKeyValueList();
}

// Schema-valued properties, each with its description (none when empty).
void AddSchemaProperties(ObjectSchema& schema, std::initializer_list<std::pair<const char*, const char*>> properties) {
  for (const auto& [key, description] : properties) {
    auto& property = schema.AddObjectProperty(key, true);
    if (*description != '\0') property.SetDescription(description);
  }
}

// The answer of a command about the schemas of one name: the name and schema-valued properties.
ZqKeyValueList IdentifiedSchemas(std::initializer_list<std::pair<const char*, const char*>> properties) {
  ObjectSchema schema("");
  schema.AddStringProperty(kIdentifierKey, true);
  AddSchemaProperties(schema, properties);
  return schema.ToKeyValueList();
}

ZqKeyValueList CategoryListSchema(const std::string& listKey) {
  ObjectSchema item("");
  item.AddStringProperty("categoryName", true);
  item.AddStringProperty("categoryDescription", true);
  AddStringList(item, listKey);
  ObjectSchema schema("");
  schema.AddArrayProperty("categories", true).AddItem(item);
  return schema.ToKeyValueList();
}

ZqValueList Names(const std::vector<std::string>& names) {
  ZqValueList list;
  for (const std::string& name : names) list.Add(ZqValue(name));
  return list;
}

// {"categories": [...]}: the names grouped by their documentation's category, groups in order of
// category name, names in the order given.
template <typename Category>
ZqKeyValueList Categories(const std::vector<std::string>& names, const std::string& listKey, Category categoryOf) {
  std::map<std::string, std::pair<CommandCategory, std::vector<std::string>>> groups;
  for (const std::string& name : names) {
    const CommandCategory category = categoryOf(name);
    auto& group = groups.try_emplace(category.Name(), category, std::vector<std::string>()).first->second;
    group.second.push_back(name);
  }
  ZqValueList categories;
  for (const auto& [categoryName, group] : groups) {
    categories.Add(ZqKeyValueList{{"categoryName", categoryName},
                                  {"categoryDescription", group.first.Description()},
                                  {listKey, Names(group.second)}});
  }
  return ZqKeyValueList("categories", std::move(categories));
}

// The request that opens a subscription to the named stream with InitStream.
ZqKeyValueList InitSchema(const std::string& name, const ZqKeyValueList& parameterSchema) {
  ObjectSchema schema("");
  schema.AddMultiTypeProperty<Json::Schema::String, Json::Schema::Number>("streamId", true)
      .SetDescription("Unique identifier for the new stream subscription");
  schema.AddStringProperty("command", true).SetConst("InitStream");
  schema.AddMultiTypeProperty<Json::Schema::String, Json::Schema::Number>("id", false)
      .SetDescription("Optional identifier that will be included in the command response.");
  schema.AddStringProperty("stream", true).SetConst(name);
  ZqKeyValueList exported = schema.ToKeyValueList();
  if (!parameterSchema.IsEmpty()) exported.Get("properties").GetKeyValueList().Add({"parameters", parameterSchema});
  return exported;
}

}  // namespace

void RegisterCommands(CommandCategory category, ExternalApi& api) {
  const CommandOptions plain;
  auto document = [&category](const char* description, ZqKeyValueList request, ZqKeyValueList response) {
    return CommandDocumentation{description, category, std::move(request), std::move(response)};
  };
  ObjectSchema identifierRequest("");
  identifierRequest.AddStringProperty(kIdentifierKey, true);
  const ZqKeyValueList byIdentifier = identifierRequest.ToKeyValueList();

  api.RegisterCommand(
      "GetName", [&api](ZqKeyValueList) { return ZqKeyValueList("text", api.GetName()); },
      document("Gets API name. For use in documentation.", {}, StringsSchema({"text"})), AccessLevel::ReadOnly, plain);
  api.RegisterCommand(
      "GetDescription", [&api](ZqKeyValueList) { return ZqKeyValueList("text", api.GetDescription()); },
      document("Gets API description. For use in documentation.", {}, StringsSchema({"text"})), AccessLevel::ReadOnly,
      plain);

  ObjectSchema listResponse("");
  AddStringList(listResponse, "commandIdentifiers");
  api.RegisterCommand(
      "ListCommands",
      [&api](ZqKeyValueList) {
        return ZqKeyValueList("commandIdentifiers",
                              Names(api.GetCommandListFilteredByAccessLevel(api.GetAccessLevel())));
      },
      document("Lists API commands.", {}, listResponse.ToKeyValueList()), AccessLevel::ReadOnly, plain);
  api.RegisterCommand(
      "ListCommandsByCategory",
      [&api](ZqKeyValueList) {
        return Categories(api.GetCommandListFilteredByAccessLevel(api.GetAccessLevel()), "commands",
                          [&api](const std::string& name) { return api.GetCommandDocumentation(name).category; });
      },
      document("List API commands grouped into categories.", {}, CategoryListSchema("commands")), AccessLevel::Extended,
      plain);
  api.RegisterCommand(
      "ListStreamsByCategory",
      [&api](ZqKeyValueList) {
        return Categories(api.GetStreamListFilteredByAccessLevel(api.GetAccessLevel()), "streams",
                          [&api](const std::string& name) { return api.GetStreamDocumentation(name).category; });
      },
      document("List API streams grouped into categories.", {}, CategoryListSchema("streams")), AccessLevel::Extended,
      plain);

  ObjectSchema commonCommand("");
  AddSchemaProperties(commonCommand, {{"requestSchema", "Request JSON schema"},
                                      {"responseSchema", "Response JSON schema"},
                                      {"errorSchema", "Error JSON schema"}});
  api.RegisterCommand(
      "GetCommonCommandJsonSchema",
      [&api](ZqKeyValueList) {
        return ZqKeyValueList{{"requestSchema", api.CreateCommandJsonSchema("", {})},
                              {"responseSchema", api.CreateCommandResponseJsonSchema({})},
                              {"errorSchema", api.CreateCommandErrorJsonSchema("")}};
      },
      document("Returns command JSON schema structure. All commands conform to this structure.", {},
               commonCommand.ToKeyValueList()),
      AccessLevel::ReadOnly, plain);

  ObjectSchema commonStream("");
  AddSchemaProperties(commonStream, {{"responseSchema", ""}, {"errorSchema", ""}});
  api.RegisterCommand(
      "GetCommonStreamJsonSchema",
      [&api](ZqKeyValueList) {
        return ZqKeyValueList{{"responseSchema", api.CreateStreamJsonSchema({})},
                              {"errorSchema", api.CreateStreamErrorJsonSchema("")}};
      },
      document("Returns stream JSON schema structure. All stream messages conform to this structure.", {},
               commonStream.ToKeyValueList()),
      AccessLevel::ReadOnly, plain);

  api.RegisterCommand(
      "GetCommandDescription",
      [&api](ZqKeyValueList request) {
        const std::string name = request.Get(kIdentifierKey).GetString();
        // A command above the client's level is reported as if it did not exist.
        if (api.GetAccessLevel() < api.GetCommandAccessLevel(name)) {
          throw std::runtime_error("Unknown command: " + name);
        }
        std::string description;
        std::string categoryName;
        try {
          const CommandDocumentation documentation = api.GetCommandDocumentation(name);
          description = documentation.description;
          categoryName = documentation.category.Name();
        } catch (const std::exception&) {
          const StreamDocumentation documentation = api.GetStreamDocumentation(name);
          description = documentation.description;
          categoryName = documentation.category.Name();
        }
        return ZqKeyValueList{{"text", description},
                              {"commandCategory", categoryName},
                              {"accessLevel", AccessLevelText(api.GetCommandAccessLevel(name))},
                              {kIdentifierKey, name}};
      },
      document("Gets command description. For use in documentation.", byIdentifier,
               StringsSchema({"text", "commandCategory", "accessLevel"})),
      AccessLevel::ReadOnly, plain);

  api.RegisterCommand(
      "GetCommandJsonSchema",
      [&api](ZqKeyValueList request) {
        const std::string name = request.Get(kIdentifierKey).GetString();
        const CommandDocumentation documentation = api.GetCommandDocumentation(name);
        return ZqKeyValueList{{kIdentifierKey, name},
                              {"requestSchema", documentation.requestSchema},
                              {"responseSchema", documentation.responseSchema},
                              {"errorSchema", api.CreateCommandErrorJsonSchema(name)}};
      },
      document("Gets JSON schema for command.", byIdentifier,
               IdentifiedSchemas({{"requestSchema", "Request JSON schema"},
                                  {"responseSchema", "Response JSON schema"},
                                  {"errorSchema", "Error JSON schema"}})),
      AccessLevel::ReadOnly, plain);

  api.RegisterCommand(
      "GetStreamJsonSchema",
      [&api](ZqKeyValueList request) {
        const std::string name = request.Get(kIdentifierKey).GetString();
        const StreamDocumentation documentation = api.GetStreamDocumentation(name);
        return ZqKeyValueList{{kIdentifierKey, name},
                              {"responseSchema", documentation.responseSchema},
                              {"initSchema", InitSchema(name, documentation.requestSchema)},
                              {"errorSchema", api.CreateStreamErrorJsonSchema("")}};
      },
      document("Gets JSON schemas for stream messages.", byIdentifier,
               IdentifiedSchemas({{"responseSchema", "Response JSON schema"},
                                  {"initSchema", "Initialization and update schema"},
                                  {"errorSchema", "Error JSON schema"}})),
      AccessLevel::ReadOnly, plain);
}

}  // namespace Api::IntrospectionApiV1
