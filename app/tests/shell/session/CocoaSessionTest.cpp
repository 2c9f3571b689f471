// The application's session: its identity and the messages it passes to the user-error handler.
#include <shell/session/CocoaSession.h>

#include "support/ZqErrorText.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/session/FileSessionResource.h>
#include <core/ui/ApplicationUiModule.h>
#include <core/ui/MessageReturnHandler.h>

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cocoa_session_test {

namespace {

// Only ShowMessage leaves a trace. Apart from GetModuleName, the other overrides do nothing or
// return an empty result, so the two lists change only when a message is shown through this
// module.
class MessageRecorder : public ApplicationUiModule {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleName() override { return "Messages"; }
  void ShowUserMessage(int, const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
  void ShowMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                   const std::string& first, const std::string& second, const std::string& third) override {
    // Both lists grow by one per call, so the same index in each describes the same call. The
    // pointer is kept without ownership and may be null.
    handlers.push_back(handler);
    // The bars keep an empty button text visible: "B", "second", "Ok", "", "Third" is recorded as
    // "B|second|Ok||Third".
    messages.push_back(title + "|" + text + "|" + first + "|" + second + "|" + third);
  }
  void StartSession() override {}
  void ShowOpenPanel(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                     bool) override {}
  std::shared_ptr<Session> GetSession() override { return nullptr; }
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override { return {}; }

  std::vector<std::string> messages;
  std::vector<MessageReturnHandler*> handlers;
};

// Only the address of a Chooser matters here, as the handler that has to arrive unchanged.
class Chooser : public MessageReturnHandler {
 public:
  void ButtonChosen(int) override {}
};

TEST(CocoaSessionTest, IsTheLocalApplicationSession) {
  // A null engine is enough for these checks, since none of them shows a message.
  CocoaSession session(nullptr);
  EXPECT_EQ(session.GetId(), "com.brellix.session.CocoaSession");
  EXPECT_EQ(session.GetDescription(), "Local application session.");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { session.SendCommand("Anything", ZqKeyValueList()); }),
            "CocoaSession::SendCommand Not implemented");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { session.GetSessionResource<FileSessionResource>(); }),
            "Session::GetSessionResource no with key: com.brellix.session.FileSessionResource");
}

TEST(CocoaSessionTest, MessagesReachTheUserErrorHandlerAndNothingWithoutOne) {
  ZqEngine engine(nullptr, false);
  CocoaSession session(&engine);
  session.ShowUserMessageA(nullptr, "Title", "Text", "Ok", "", "");  // no handler loaded: dropped

  auto module = std::make_unique<MessageRecorder>();
  // Taken before ownership moves to the engine, and usable only while the engine keeps the module.
  MessageRecorder* recorder = module.get();
  engine.RegisterModule(std::move(module));
  engine.LoadModule(ApplicationUiModule::kModuleId);
  Chooser chooser;
  session.ShowUserMessageA(&chooser, "A", "first", "Ok", "Cancel", "");
  session.ShowUserMessageB(nullptr, "B", "second", "Ok", "", "Third");
  session.ShowUserMessageC(nullptr, "C", "third", "Yes", "No", "Later");
  // Exactly three entries are expected, so the message sent before the module was loaded was
  // neither recorded nor held back for later delivery.
  EXPECT_EQ(recorder->messages,
            (std::vector<std::string>{"A|first|Ok|Cancel|", "B|second|Ok||Third", "C|third|Yes|No|Later"}));
  // Compared by address: a null handler has to arrive as null.
  EXPECT_EQ(recorder->handlers, (std::vector<MessageReturnHandler*>{&chooser, nullptr, nullptr}));
}

}  // namespace

}  // namespace cocoa_session_test
