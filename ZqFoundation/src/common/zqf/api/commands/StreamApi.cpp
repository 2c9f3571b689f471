#include <zqf/api/commands/StreamApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/error/ZqException.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>
#include <utility>
#include <vector>

namespace Api::StreamApi {
namespace {

const char* const kStreamId = "streamId";

// {"type": ["string", "integer"], "description": description}
ZqKeyValueList IdentifierSchema(const char* description) {
  return ZqKeyValueList{{"type", ZqValueList{"string", "integer"}}, {"description", description}};
}

ZqKeyValueList TypeWithDescription(const char* type, const char* description) {
  return ZqKeyValueList{{"type", type}, {"description", description}};
}

// The identifier schema alone, required.
ZqKeyValueList IdentifierOnly(const char* description) {
  return Json::Schema::Create(ZqKeyValueList(kStreamId, IdentifierSchema(description)), {kStreamId}, "");
}

ZqKeyValueList Parameters(const ZqKeyValueList& request) {
  return request.HasKey("parameters") ? request.Get("parameters").GetKeyValueList() : ZqKeyValueList();
}

// {"streamId", "stream", "parameters"}
ZqKeyValueList Described(const SubscriptionDescription& description) {
  return ZqKeyValueList{{kStreamId, SubscriptionIdentifierToZqValue(description.id)},
                        {"stream", description.stream},
                        {"parameters", description.parameters}};
}

ZqKeyValueList ActiveStreamsSchema() {
  ZqKeyValueList properties{{kStreamId, ZqKeyValueList("type", ZqValueList{"string", "integer"})},
                            {"stream", Json::TypeJson("string")},
                            {"parameters", Json::TypeJson("object")}};
  ZqKeyValueList items{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", ZqValueList{kStreamId, "stream"}}};
  return ZqKeyValueList{{"type", "array"}, {"items", std::move(items)}};
}

}  // namespace

ZqKeyValueList GetInitStreamSchema(ExternalApi& api) {
  ZqValueList alternatives;
  ZqValueList parameterless;
  for (const std::string& name : api.GetStreamList()) {
    if (api.GetAccessLevel() < api.GetCommandAccessLevel(name)) continue;
    const ZqKeyValueList parameters = api.GetStreamDocumentation(name).requestSchema;
    if (parameters.IsEmpty()) {
      parameterless.Add(ZqValue(name));
    } else {
      alternatives.Add(ZqKeyValueList(
          "properties", ZqKeyValueList{{"stream", ZqKeyValueList("const", name)}, {"parameters", parameters}}));
    }
  }
  alternatives.Add(ZqKeyValueList(
      "properties", ZqKeyValueList("stream", ZqKeyValueList{{"type", "string"}, {"enum", std::move(parameterless)}})));
  ZqKeyValueList schema = IdentifierOnly("Unique identifier for the new stream subscription");
  schema.Add({"oneOf", std::move(alternatives)});
  return schema;
}

void RegisterCommands(CommandCategory category, ExternalApi& api) {
  const CommandOptions plain;
  CommandOptions binaryBound;
  binaryBound.syncsWithBinary = true;
  auto document = [&category](const char* description, ZqKeyValueList request, ZqKeyValueList response) {
    return CommandDocumentation{description, category, std::move(request), std::move(response)};
  };

  ZqKeyValueList initReply{{"stream", Json::TypeJson("string")},
                           {kStreamId, IdentifierSchema("Unique identifier for this stream subcription")},
                           {"parameters", Json::TypeJson("object")}};
  api.RegisterCommand(
      "InitStream",
      [&api](ZqKeyValueList request) {
        const std::string stream = request.Get("stream").GetString();
        const SubscriptionIdentifier id = SubscriptionIdentifierFromZqValue(request.Get(kStreamId));
        api.InitSubscription(stream, id, Parameters(request));
        ZqKeyValueList reply{{"stream", stream}, {kStreamId, request.Get(kStreamId)}};
        if (request.HasKey("parameters")) reply.Add({"parameters", request.Get("parameters")});
        return reply;
      },
      document("Initiate stream", GetInitStreamSchema(api), Json::Schema::Create(initReply, {"stream", kStreamId}, "")),
      AccessLevel::ReadOnly, plain);

  api.RegisterCommand(
      "StopStream",
      [&api](ZqKeyValueList request) {
        api.StopSubscription(SubscriptionIdentifierFromZqValue(request.Get(kStreamId)));
        return ZqKeyValueList(kStreamId, request.Get(kStreamId));
      },
      document("Stop stream", IdentifierOnly("Unique identifier of stream subscription to stop."),
               IdentifierOnly("Unique identifier of stream that was stopped.")),
      AccessLevel::ReadOnly, plain);

  ZqKeyValueList updateRequest{
      {kStreamId, IdentifierSchema("Unique identifier of stream subscription to update.")},
      {"parameters", TypeWithDescription("object", "Updated parameters for stream subscription.")}};
  api.RegisterCommand(
      "UpdateStream",
      [&api](ZqKeyValueList request) {
        api.UpdateSubscription(SubscriptionIdentifierFromZqValue(request.Get(kStreamId)), Parameters(request));
        return ZqKeyValueList(kStreamId, request.Get(kStreamId));
      },
      document("Update stream", Json::Schema::Create(updateRequest, {kStreamId}, ""),
               IdentifierOnly("Unique identifier of stream that was updated.")),
      AccessLevel::ReadOnly, plain);

  ZqKeyValueList activeReply{
      {kStreamId, IdentifierSchema("Unique identifier of this stream subscription.")},
      {"stream", TypeWithDescription("string", "Name of the type of stream.")},
      {"parameters", TypeWithDescription("object", "The current parameters for this subscription.")}};
  api.RegisterCommand(
      "GetActiveStream",
      [&api](ZqKeyValueList request) {
        const SubscriptionIdentifier id = SubscriptionIdentifierFromZqValue(request.Get(kStreamId));
        for (const SubscriptionDescription& description : api.GetActiveSubscriptions()) {
          if (description.id == id) return Described(description);
        }
        throw ZqException(ZqErrorKind::NotFound,
                          "No stream with id '" + SubscriptionIdentifierText(id) + "' was found.");
      },
      document("Get current parameters for an active stream",
               IdentifierOnly("Unique identifier of stream subscription to get parameters for."),
               Json::Schema::Create(activeReply, {kStreamId, "stream", "parameters"}, "")),
      AccessLevel::Extended, plain);

  ZqKeyValueList listReply{{"commandIdentifiers", Json::TypedArrayJson("string")},
                           {"activeStreams", ActiveStreamsSchema()}};
  api.RegisterCommand(
      "ListStreams",
      [&api](ZqKeyValueList) {
        ZqValueList names;
        for (const std::string& name : api.GetStreamList()) {
          if (api.GetCommandAccessLevel(name) <= api.GetAccessLevel()) names.Add(ZqValue(name));
        }
        ZqValueList active;
        for (const SubscriptionDescription& description : api.GetActiveSubscriptions()) {
          active.Add(Described(description));
        }
        return ZqKeyValueList{{"commandIdentifiers", std::move(names)}, {"activeStreams", std::move(active)}};
      },
      document("Lists API stream messages.", {}, Json::Schema::Create(listReply, {"commandIdentifiers"}, "")),
      AccessLevel::ReadOnly, plain);

  ZqKeyValueList initBinaryRequest{{"binary", Json::TypeJson("string")}, {"parameters", Json::TypeJson("object")}};
  api.RegisterCommand(
      "InitBinary",
      [&api](ZqKeyValueList request) {
        api.SetBinaryPushState(request.Get("binary").GetString(), Parameters(request));
        return ZqKeyValueList();
      },
      document("Init binary upload", Json::Schema::Create(initBinaryRequest, {"binary"}, ""), {}),
      AccessLevel::Extended, binaryBound);
  api.RegisterCommand(
      "StopBinary",
      [&api](ZqKeyValueList request) {
        api.ResetBinaryPushState(request.Get("binary").GetString());
        return ZqKeyValueList();
      },
      document("Stop binary upload",
               Json::Schema::Create(ZqKeyValueList("binary", Json::TypeJson("string")), {"binary"}, ""), {}),
      AccessLevel::Extended, binaryBound);
}

}  // namespace Api::StreamApi
