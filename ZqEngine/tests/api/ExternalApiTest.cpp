/*
 * Runs commands through ExternalApi and checks the replies: the echoed command and id, the data or
 * error text, access levels, schema validation and unique names. The fixture registers a
 * synchronous command, Echo, and an asynchronous one, Later, which share one schema and both fail
 * for the name "bad".
 */
#include <core/api/ExternalApi.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Describes an object whose one property, "name", is a required string. Documentation uses it for
// the request as well as the reply.
ZqKeyValueList SourceSchema() {
  ZqKeyValueList schema;
  schema.AddOrOverwrite({"properties", ZqKeyValueList("name", ZqValue(ZqKeyValueList("type", ZqValue("string"))))});
  schema.AddOrOverwrite({"required", ZqValueList(ZqValue("name"))});
  schema.AddOrOverwrite({"type", "object"});
  return schema;
}

Api::CommandDocumentation Documentation() { return {"Echo", "Test", SourceSchema(), SourceSchema()}; }

ZqKeyValueList Message(const std::string& command, const ZqValue& name) {
  ZqKeyValueList message{{"command", command}, {"id", 7}};
  message.AddOrOverwrite({"name", name});
  return message;
}

class ExternalApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mApi.RegisterCommand("Echo", Api::ExternalApi::SyncCommand([](const ZqKeyValueList& message) {
                           // Reads the name without checking it, because the schema has already
                           // refused messages where it is missing or not a string.
                           if (message.Get("name").GetString() == "bad") throw std::runtime_error("no such name");
                           return ZqKeyValueList("name", message.Get("name"));
                         }),
                         Documentation(), Api::AccessLevel{Api::AccessLevel::kExtended}, Api::CommandOptions{});
    mApi.RegisterCommand(
        "Later",
        Api::ExternalApi::AsyncCommand([](const ZqKeyValueList& message, Api::ExternalApi::ReplyFunction reply,
                                          Api::ExternalApi::ErrorFunction error) {
          // Copied before the thread starts, since the message is only a reference and the
          // detached thread may outlive the call.
          const std::string name = message.Get("name").GetString();
          std::thread([name, reply, error] {
            // There is no return after the error, so "bad" produces an error followed by two
            // replies, and "b" produces two replies. The expected results show that the first
            // answer counts and later ones are ignored.
            if (name == "bad") error("went wrong");
            reply(ZqKeyValueList("name", ZqValue(name)));
            reply(ZqKeyValueList("name", ZqValue("twice")));
          }).detach();
        }),
        Documentation(), Api::AccessLevel{Api::AccessLevel::kAdmin}, Api::CommandOptions{});
  }

  Api::ExternalApi mApi;
};

TEST_F(ExternalApiTest, RepliesEchoTheCommandAndIdAndCarryDataOrError) {
  struct Case {
    ZqKeyValueList message;
    int level;
    bool ok;
    std::string errorOrName;
  };
  // Level 20 is refused for Echo and accepted for Later, so the two registered access levels lie
  // on different sides of it, while 100 is enough for Echo.
  const std::vector<Case> cases = {
      {Message("Echo", ZqValue("a")), 100, true, "a"},
      {Message("Echo", ZqValue("bad")), 100, false, "Error running command Echo: no such name"},
      {Message("Echo", ZqValue("a")), 20, false, "Too low access level to run the command: Echo"},
      {Message("Later", ZqValue("b")), 20, true, "b"},
      {Message("Later", ZqValue("bad")), 100, false, "Error running command Later: went wrong"},
      {Message("Nothing", ZqValue("a")), 100, false, "Unknown command: Nothing"},
  };
  for (const Case& c : cases) {
    const ZqKeyValueList reply = mApi.RunCommandAndWait(c.message, Api::AccessLevel{c.level});
    EXPECT_EQ(reply.Get("ok").GetBoolean(), c.ok) << c.errorOrName;
    EXPECT_EQ(reply.Get("command"), c.message.Get("command"));
    EXPECT_EQ(reply.Get("id").GetInt(), 7);
    if (c.ok) {
      EXPECT_EQ(reply.Get("data").GetKeyValueList().Get("name").GetString(), c.errorOrName);
    } else {
      EXPECT_EQ(reply.Get("error").GetString(), c.errorOrName);
    }
  }
}

// One message has a number as its name and the other has no name at all. Had either reached Echo,
// the error would come from the command and not from the validation.
TEST_F(ExternalApiTest, AMessageThatFailsTheSchemaNeverReachesTheCommand) {
  for (const ZqKeyValueList& message : {Message("Echo", ZqValue(3)), ZqKeyValueList{{"command", "Echo"}}}) {
    const ZqKeyValueList reply = mApi.RunCommandAndWait(message, Api::AccessLevel{100});
    EXPECT_FALSE(reply.Get("ok").GetBoolean());
    EXPECT_NE(reply.Get("error").GetString().find("Json schema validation failed"), std::string::npos);
  }
}

TEST_F(ExternalApiTest, ANameIsRegisteredOnce) {
  try {
    mApi.RegisterCommand("Echo", Api::ExternalApi::SyncCommand([](const ZqKeyValueList&) { return ZqKeyValueList(); }),
                         Documentation(), Api::AccessLevel{}, Api::CommandOptions{});
    // Reached only if the second registration is accepted, which must not happen.
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Command with identifier Echo already exists");
  }
  const ZqKeyValueList schema = mApi.GetMessageSchema("Echo");
  // SourceSchema declares no "command" property, so finding it shows that the API adds its own
  // fields to a command's schema. The "name" property shows that the first registration is still
  // in place.
  EXPECT_TRUE(schema.Get("properties").GetKeyValueList().HasKey("command"));
  EXPECT_TRUE(schema.Get("properties").GetKeyValueList().HasKey("name"));
}

}  // namespace
