#include <core/webinterface/WebInterfaceCommandRouter.h>
#include <core/webinterface/WebInterfaceMessage.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>
#include <core/session/Session.h>
#include <core/session/SessionResource.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace web_interface_command_router_test {

namespace {

// Answers every command with its name under "did".
class NamedModule : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.NamedModule";
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Named"; }
  std::list<std::string> GetModuleRoles() override { return {"com.brellix.test.NamedRole"}; }
  CommandHandler* GetCommandHandler() override { return this; }
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList&) override {
    return ZqKeyValueList{{"did", ZqValue(command)}};
  }
};

class NamedResource : public SessionResource {
 public:
  explicit NamedResource(std::string owner) : mOwner(std::move(owner)) {}
  std::string GetId() const override { return "com.brellix.test.NamedResource"; }
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList&) override {
    return ZqKeyValueList{{"did", ZqValue(command)}, {"owner", ZqValue(mOwner)}};
  }

 private:
  std::string mOwner;
};

class Replies {
 public:
  void Add(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.push_back(reply);
  }
  std::vector<std::string> WaitFor(size_t count) {
    EXPECT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mMutex);
      return mReplies.size() >= count;
    }));
    std::lock_guard<std::mutex> lock(mMutex);
    return mReplies;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mReplies;
};

std::shared_ptr<Session> SessionOf(const std::string& owner) {
  auto session = std::make_shared<Session>();
  session->AddSessionResource(std::make_shared<NamedResource>(owner));
  return session;
}

class WebInterfaceCommandRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.RegisterModule(std::make_unique<NamedModule>());
    engine.LoadModule(NamedModule::kModuleId);
  }

  // A router whose handshake puts the session of "own" in place of the one set before it, and
  // which refuses "Secret" of the named module.
  std::unique_ptr<WebInterfaceCommandRouter> MakeRouter(Replies& replies) {
    WebInterfaceCommandRouter::Options options;
    options.logName = "RouterTest";
    options.handshake = [](const ZqKeyValueList& arguments, std::shared_ptr<Session>& session) {
      session = SessionOf("own");
      return ZqKeyValueList{{"asked", ZqValue(arguments)}};
    };
    options.refused = {{NamedModule::kModuleId, "Secret"}};
    auto router = std::make_unique<WebInterfaceCommandRouter>(
        std::move(options), [&replies](const std::string& reply) { replies.Add(reply); });
    router->SetSession(SessionOf("before"), &engine);
    return router;
  }

  ZqEngine engine{nullptr, false};
};

}  // namespace

TEST_F(WebInterfaceCommandRouterTest, TheHandshakeAnswersWithItsOwnersReplyAndSetsTheSession) {
  Replies replies;
  const auto router = MakeRouter(replies);
  router->HandleMessage("1:com.brellix.test.NamedResource.Look:{}");
  router->HandleMessage("2:com.brellix.webinterface.WebInterfaceModule.StartSession:{\"browser\":\"a:b\"}");
  EXPECT_TRUE(router->HandshakeReceived());
  router->HandleMessage("3:com.brellix.test.NamedResource.Look:{}");
  EXPECT_EQ(replies.WaitFor(3),
            (std::vector<std::string>{
                "1:com.brellix.webinterface.WebInterfaceModule.StartSessionError:{ \"reason\": \"Expected "
                "StartSession Command\" }",
                "2:com.brellix.webinterface.WebInterfaceModule.StartSessionResponse:{\"asked\":{\"browser\":\"a:b\"}}",
                "3:com.brellix.test.NamedResource.LookResponse:{\"did\":\"Look\",\"owner\":\"own\"}"}));
}

TEST_F(WebInterfaceCommandRouterTest, RefusesARefusedCommandWhicheverNameReachesItsModule) {
  struct Case {
    std::string message;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"1:com.brellix.test.NamedModule.Secret:{}",
       "1:com.brellix.webinterface.WebInterfaceModule.UnknownCommandError:{\"command\":\"com.brellix.test."
       "NamedModule.Secret\" }"},
      {"2:com.brellix.test.NamedRole.Secret:{}",
       "2:com.brellix.webinterface.WebInterfaceModule.UnknownCommandError:{\"command\":\"com.brellix.test.NamedRole."
       "Secret\" }"},
      {"3:com.brellix.test.NamedModule.Open:{}", "3:com.brellix.test.NamedModule.OpenResponse:{\"did\":\"Open\"}"},
      {"4:com.brellix.test.NamedResource.Secret:{}",
       "4:com.brellix.test.NamedResource.SecretResponse:{\"did\":\"Secret\",\"owner\":\"own\"}"},
  };
  for (const Case& c : cases) {
    Replies replies;
    const auto router = MakeRouter(replies);
    router->HandleMessage("0:com.brellix.webinterface.WebInterfaceModule.StartSession:{}");
    router->HandleMessage(c.message);
    const auto got = replies.WaitFor(2);
    ASSERT_EQ(got.size(), 2u) << c.message;
    EXPECT_EQ(got[1], c.reply) << c.message;
  }
}

TEST_F(WebInterfaceCommandRouterTest, AFailingHandshakeLeavesTheCallWithItsError) {
  Replies replies;
  WebInterfaceCommandRouter::Options options;
  options.handshake = [](const ZqKeyValueList&, std::shared_ptr<Session>&) -> ZqKeyValueList {
    throw std::runtime_error("no session for you");
  };
  WebInterfaceCommandRouter router(std::move(options), [&replies](const std::string& reply) { replies.Add(reply); });
  router.SetSession(nullptr, &engine);
  EXPECT_THROW(router.HandleMessage("1:com.brellix.webinterface.WebInterfaceModule.StartSession:{}"),
               std::runtime_error);
  EXPECT_TRUE(router.HandshakeReceived());
}

TEST(WebInterfaceMessageTest, SplitsAtTheFirstTwoColonsAndTheLastDot) {
  const WebInterfaceMessage message = WebInterfaceMessage::Parse("17:a.b.Do:{\"x\":\"1:2\"}");
  EXPECT_EQ(message.id, "17");
  EXPECT_EQ(message.name, "a.b");
  EXPECT_EQ(message.command, "Do");
  EXPECT_EQ(message.arguments, "{\"x\":\"1:2\"}");
  EXPECT_EQ(WebInterfaceMessage::Format("17", "a.b.DoResponse", "{}"), "17:a.b.DoResponse:{}");
}

}  // namespace web_interface_command_router_test
