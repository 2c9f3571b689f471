/*
 * Sends messages of the form number:target.command:arguments to the router and compares the
 * replies it hands to its callback. The fixture builds an engine with an answering and a silent
 * module, a session with one resource, and a router joined to both. A router has to receive
 * StartSession before it passes on other commands, and setting its session again undoes that.
 * Replies to commands can come later than the call, so the fixture's router collects them in a
 * locked list on which the tests wait.
 */
#include <shell/bridge/ZQLWebCommandRouter.h>
#include <shell/session/CocoaSession.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>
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

namespace zqlweb_command_router_test {

namespace {

// Answers "Echo" with its arguments under "echo", throws on "Fail", refuses anything else.
class EchoHandler : public virtual CommandHandler {
 public:
  // The arguments go back nested and unchanged, so a reply shows exactly what the router parsed.
  // The thrown text of "Fail" is expected again in the router's CommandException reply.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    if (command == "Echo") return ZqKeyValueList{{"echo", ZqValue(arguments)}};
    if (command == "Fail") throw std::runtime_error("the handler failed: on purpose");
    throw std::invalid_argument("no " + command);
  }
};

class EchoModule : public ZqEngineModule, public EchoHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.EchoModule";
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Echo"; }
  // The role is a second address for the same handler: a command sent to com.brellix.test.EchoRole
  // reaches this module without naming its id.
  std::list<std::string> GetModuleRoles() override { return {"com.brellix.test.EchoRole"}; }
  CommandHandler* GetCommandHandler() override { return this; }
};

// Loaded like the other module but without overriding GetCommandHandler. A command to it must get
// the same UnknownCommandError as one to a target that does not exist.
class SilentModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return "com.brellix.test.SilentModule"; }
  std::string GetModuleName() override { return "Silent"; }
};

class EchoResource : public SessionResource, public EchoHandler {
 public:
  std::string GetId() const override { return "com.brellix.test.EchoResource"; }
  // Spells out the override and forwards to EchoHandler, so the resource answers just as the
  // module does.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override {
    return EchoHandler::HandleCommand(command, arguments);
  }
};

class Replies {
 public:
  void Add(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.push_back(reply);
  }
  // Returns a copy that may hold more than count replies. After a time-out the failure is recorded
  // but the function still returns, possibly with fewer, so callers that index the result must
  // check its size or use at().
  std::vector<std::string> WaitFor(size_t count) {
    EXPECT_TRUE(ZqWaitUntil([&] {
      // The lock is taken anew for each check. Held across the whole wait, it would keep Add from
      // ever storing the awaited reply.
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

class ZQLWebCommandRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.RegisterModule(std::make_unique<EchoModule>());
    engine.RegisterModule(std::make_unique<SilentModule>());
    engine.LoadModule(EchoModule::kModuleId);
    engine.LoadModule("com.brellix.test.SilentModule");
    session->AddSessionResource(std::make_shared<EchoResource>());
    router.setSession(session, &engine);
  }

  // The order of these members matters: the session takes the engine's address and the router's
  // callback uses replies. Destruction runs backwards, so the router goes first and the engine
  // last.
  ZqEngine engine{nullptr, false};
  std::shared_ptr<CocoaSession> session = std::make_shared<CocoaSession>(&engine);
  Replies replies;
  ZQLWebCommandRouter router{[this](const std::string& reply) { replies.Add(reply); }};
};

// Starts with the colon that follows the message number, so a test puts the number in front: "1"
// and this text make the whole reply to message 1.
const std::string kStartSessionError =
    ":com.brellix.webinterface.WebInterfaceModule.StartSessionError:{ \"reason\": \"Expected StartSession Command\" }";

}  // namespace

TEST_F(ZQLWebCommandRouterTest, RefusesEverythingBeforeTheHandshake) {
  // One message names a module that would answer and the other a different command of the web
  // interface itself. Neither is let through before StartSession.
  router.handleMessage("1:com.brellix.test.EchoModule.Echo:{}");
  router.handleMessage("2:com.brellix.webinterface.WebInterfaceModule.Other:{}");
  EXPECT_FALSE(router.handshakeReceived());
  EXPECT_EQ(replies.WaitFor(2), (std::vector<std::string>{"1" + kStartSessionError, "2" + kStartSessionError}));
}

TEST_F(ZQLWebCommandRouterTest, HandshakeTellsTheSessionAndTheProduct) {
  router.handleMessage("9:com.brellix.webinterface.WebInterfaceModule.StartSession:{}");
  EXPECT_TRUE(router.handshakeReceived());
  const std::string reply = replies.WaitFor(1).at(0);
  const std::string prefix = "9:com.brellix.webinterface.WebInterfaceModule.StartSessionResponse:";
  // rfind with position 0 can match only at the start, so this tests for a prefix. It has to be an
  // ASSERT because the substr below relies on the prefix being there.
  ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply;
  const std::string json = reply.substr(prefix.size());
  EXPECT_EQ(json.rfind("{\"sessionId\":\"com.brellix.session.CocoaSession\",\"productName\":", 0), 0u) << json;
  EXPECT_NE(json.find("\"productVersion\":"), std::string::npos) << json;
  EXPECT_NE(json.find(",\"hostname\":\"localhost\""), std::string::npos) << json;
  EXPECT_EQ(json.find("systemErrors"), std::string::npos) << json;

  // A new session needs a new handshake.
  router.setSession(session, &engine);
  EXPECT_FALSE(router.handshakeReceived());
}

TEST_F(ZQLWebCommandRouterTest, HandshakeArgumentsMustBeAnObject) {
  // The array is neither an object nor closed. The router answers with the same error as for a
  // command before the handshake, and the handshake stays open.
  router.handleMessage("4:com.brellix.webinterface.WebInterfaceModule.StartSession:[1,2");
  EXPECT_FALSE(router.handshakeReceived());
  EXPECT_EQ(replies.WaitFor(1), std::vector<std::string>{"4" + kStartSessionError});
}

TEST_F(ZQLWebCommandRouterTest, RoutesCommandsToModulesRolesAndResources) {
  router.handleMessage("0:com.brellix.webinterface.WebInterfaceModule.StartSession:{}");
  replies.WaitFor(1);
  struct Case {
    std::string message;
    std::string reply;
  };
  // The last dot before the arguments parts target from command: com.brellix.test.EchoModule and
  // Echo. Later colons belong to the arguments, which "a:b::c" checks. The last row stops after
  // the command because the parser's own message follows.
  const std::vector<Case> cases = {
      {"1:com.brellix.test.EchoModule.Echo:{\"text\":\"a:b::c\"}",
       "1:com.brellix.test.EchoModule.EchoResponse:{\"echo\":{\"text\":\"a:b::c\"}}"},
      {"2:com.brellix.test.EchoRole.Echo:{}", "2:com.brellix.test.EchoRole.EchoResponse:{\"echo\":{}}"},
      {"3:com.brellix.test.EchoResource.Echo:{\"n\":\"1\"}",
       "3:com.brellix.test.EchoResource.EchoResponse:{\"echo\":{\"n\":\"1\"}}"},
      {"4:com.brellix.test.Nobody.Echo:{}",
       "4:com.brellix.webinterface.WebInterfaceModule.UnknownCommandError:{\"command\":\"com.brellix.test.Nobody."
       "Echo\" }"},
      {"5:com.brellix.test.SilentModule.Echo:{}",
       "5:com.brellix.webinterface.WebInterfaceModule.UnknownCommandError:{\"command\":\"com.brellix.test.SilentModule."
       "Echo\" }"},
      {"6:com.brellix.test.EchoModule.Fail:{}",
       "6:com.brellix.webinterface.WebInterfaceModule.CommandException:{\"command\":\"com.brellix.test.EchoModule."
       "Fail\","
       "\"exception\":\"the handler failed: on purpose\"}"},
      {"7:com.brellix.test.EchoModule.Echo:not json",
       "7:com.brellix.webinterface.WebInterfaceModule.CommandException:{\"command\":\"com.brellix.test.EchoModule."
       "Echo\","},
  };
  for (const Case& c : cases) {
    // A new list and router for each row keep got[1] the reply to that row's message, got[0] being
    // the handshake's. The list is declared first so that it outlives the router writing to it.
    Replies one;
    ZQLWebCommandRouter single([&one](const std::string& reply) { one.Add(reply); });
    single.setSession(session, &engine);
    // Here the arguments are left empty, not "{}", and the handshake is still accepted.
    single.handleMessage("0:com.brellix.webinterface.WebInterfaceModule.StartSession:");
    single.handleMessage(c.message);
    const auto got = one.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].substr(0, c.reply.size()), c.reply) << c.message;
  }
}

TEST_F(ZQLWebCommandRouterTest, RepliesOfARouterThatWentAreDropped) {
  std::vector<std::string> late;
  {
    ZQLWebCommandRouter gone([&late](const std::string& reply) { late.push_back(reply); });
    gone.setSession(session, &engine);
    gone.handleMessage("0:com.brellix.webinterface.WebInterfaceModule.StartSession:{}");
    // Checked without waiting: the handshake is answered inside handleMessage, unlike commands,
    // whose replies the other tests wait for.
    ASSERT_EQ(late.size(), 1u);
    gone.handleMessage("1:com.brellix.test.EchoModule.Echo:{}");
  }
  // The job either ran before the router went or finds it gone; nothing arrives afterwards.
  const size_t seen = late.size();
  // A full exchange on the fixture's router gives a job left over from the first router time to
  // run before the late replies are counted again. They can be two at most, the handshake's and
  // the Echo's.
  router.handleMessage("0:com.brellix.webinterface.WebInterfaceModule.StartSession:{}");
  router.handleMessage("1:com.brellix.test.EchoModule.Echo:{}");
  replies.WaitFor(2);
  EXPECT_EQ(late.size(), seen);
  EXPECT_LE(seen, 2u);
}

}  // namespace zqlweb_command_router_test
