// Binary uploads and initial responses of one API instance.
#include <zqf/api/framework/ExternalApi.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace external_api_binary_state_test {

namespace {

using Api::AccessLevel;
using apitest::ApiMessageRecorder;
using apitest::JsonText;
using Obj = ZqKeyValueList;

std::shared_ptr<const ZqDataBlock> Frame(const std::string& text) { return ZqHeapDataBlock::CreateFromString(text); }

// Collects the frames it is given; a frame "bad" fails, and so does finishing when told to.
class Collector final : public Api::ExternalApiBinaryState {
 public:
  explicit Collector(bool failFinalize) : failFinalize_(failFinalize) {}
  // Answers with the running total, not the size of the frame. The check comes before the append,
  // so a failed frame adds nothing: "ab", "bad", "cd" give 2, an error, then 4.
  Obj OnData(std::shared_ptr<const ZqDataBlock> block) override {
    // The size is passed along because the bytes of a block need not end in a zero.
    const std::string text(reinterpret_cast<const char*>(block->Data()), block->Size());
    if (text == "bad") throw std::runtime_error("unreadable frame");
    received += text;
    return Obj("bytes", static_cast<int>(received.size()));
  }
  void Finalize() override {
    // Counted before the throw, so that a failed finish shows up in the count as well.
    ++finalized;
    if (failFinalize_) throw std::runtime_error("the file could not be completed");
  }
  std::string received;
  int finalized = 0;

 private:
  const bool failFinalize_;
};

// An API with four upload states: "file" and "fragile" take a numeric "size", and finishing
// "fragile" fails; "firmware" needs the Admin level; the factory of "refusing" throws. The
// factories capture this, so an Uploads must stay where it was built.
struct Uploads {
  explicit Uploads(AccessLevel level) : api(level, "Uploads", "", "stream", 1) {
    const Obj sizeSchema{{"properties", Obj("size", Obj("type", "number"))}, {"type", "object"}};
    for (const auto& [name, failFinalize] :
         std::vector<std::pair<std::string, bool>>{{"file", false}, {"fragile", true}}) {
      // The flag is copied into the lambda by name because C++17 cannot capture a structured
      // binding directly, and because the table it refers to is gone once the loop ends.
      api.RegisterBinaryState(
          name,
          [this, failFinalize = failFinalize](Obj parameters) {
            given.push_back(parameters);
            // The test keeps a share of each collector, so it can read the result after the API
            // has finished with the upload.
            made.push_back(std::make_shared<Collector>(failFinalize));
            return made.back();
          },
          Api::StreamDocumentation{"Uploads", Api::CommandCategory("Other"), sizeSchema, {}}, AccessLevel::ReadOnly);
    }
    api.RegisterBinaryState(
        "firmware", [this](Obj) { return made.emplace_back(std::make_shared<Collector>(false)); },
        Api::StreamDocumentation{"Admin uploads", Api::CommandCategory("Other"), {}, {}}, AccessLevel::Admin);
    // The return type is spelled out because a body that only throws would be deduced as void.
    api.RegisterBinaryState(
        "refusing", [](Obj) -> std::shared_ptr<Api::ExternalApiBinaryState> { throw std::runtime_error("no space"); },
        Api::StreamDocumentation{"Refusing", Api::CommandCategory("Other"), {}, {}}, AccessLevel::ReadOnly);
  }
  // Declared before the API, and so destroyed after it: the lists that the factories write to
  // outlive the API that holds the factories.
  std::vector<Obj> given;
  std::vector<std::shared_ptr<Collector>> made;
  Api::ExternalApi api;
};

TEST(ExternalApiBinaryStateTest, FramesGoInOrderToTheCurrentUploadAndAreEachAnswered) {
  Uploads uploads(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(uploads.api);
  // With no upload set, a frame is answered by an error message and PushBinary does not throw. The
  // message has no "binary" key, as there is no upload to name.
  uploads.api.PushBinary(Frame("early"));
  uploads.api.SetBinaryPushState("file", Obj("size", 6));
  // The failed frame does not end the upload: "cd" and "ef" still reach the same collector.
  for (const char* frame : {"ab", "bad", "cd", "ef"}) uploads.api.PushBinary(Frame(frame));
  EXPECT_EQ(recorder.Texts(),
            (std::vector<std::string>{
                R"({"ok":false,"error":"Binary data push not inititated"})",
                R"({"ok":true,"binary":"file","data":{"bytes":2}})",
                R"({"ok":false,"binary":"file","error":"Error receiving binary data: unreadable frame"})",
                R"({"ok":true,"binary":"file","data":{"bytes":4}})",
                R"({"ok":true,"binary":"file","data":{"bytes":6}})",
            }));
  uploads.api.ResetBinaryPushState("file");
  EXPECT_EQ(uploads.made.at(0)->received, "abcdef");
  EXPECT_EQ(uploads.made.at(0)->finalized, 1);
  EXPECT_EQ(JsonText(uploads.given.at(0)), R"({"size":6})");
  uploads.api.PushBinary(Frame("late"));
  EXPECT_EQ(recorder.Texts().back(), R"({"ok":false,"error":"Binary data push not inititated"})");
}

TEST(ExternalApiBinaryStateTest, OneUploadAtATime) {
  Uploads uploads(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(uploads.api);
  uploads.api.SetBinaryPushState("file", {});
  // While an upload is set, the same name is refused just as another one is.
  for (const char* name : {"file", "fragile"}) {
    EXPECT_EQ(ZqErrorText([&] { uploads.api.SetBinaryPushState(name, {}); }),
              "Invalid identifier on binary push set. Another state was already set.");
  }
  // A reset must name the current upload. The refused reset leaves that upload running, as the
  // next frame shows.
  EXPECT_EQ(ZqErrorText([&] { uploads.api.ResetBinaryPushState("fragile"); }),
            "Invalid identifier on binary push reset. Another state was already set.");
  uploads.api.PushBinary(Frame("x"));
  // The two refused starts did not run a factory, or more collectors would have been made.
  EXPECT_EQ(uploads.made.size(), 1u);
  EXPECT_EQ(uploads.made.at(0)->received, "x");
  uploads.api.ResetBinaryPushState("file");
  EXPECT_EQ(ZqErrorText([&] { uploads.api.ResetBinaryPushState("file"); }),
            "Invalid state on binary push reset. No state set.");
}

TEST(ExternalApiBinaryStateTest, StartingIsRefusedWithTheReasonAndLeavesTheUploadIdle) {
  struct Case {
    AccessLevel level;
    const char* name;
    Obj parameters;
    std::string error;
  };
  // The four reasons come from different steps: looking up the name, the access level, the schema
  // of the parameters and the factory itself, whose error text arrives unchanged.
  const std::vector<Case> cases = {
      {AccessLevel::Extended, "nothing", {}, "Unknown binary state: nothing"},
      {AccessLevel::ReadOnly, "firmware", {}, "Too low access level to initialize binary push: firmware"},
      {AccessLevel::ReadOnly, "file", Obj("size", "big"),
       "Json schema validation failed\nType error(s): size (expected number got string).\n"},
      {AccessLevel::ReadOnly, "refusing", {}, "no space"},
  };
  for (const Case& c : cases) {
    Uploads uploads(c.level);
    EXPECT_EQ(ZqErrorText([&] { uploads.api.SetBinaryPushState(c.name, c.parameters); }), c.error) << c.name;
    // Throws, and so fails the test, if the refused start left a state set.
    uploads.api.SetBinaryPushState("file", {});
  }
  // The same name starts at the Admin level, so the refusal in the table is due to the level
  // alone.
  Uploads admin(AccessLevel::Admin);
  admin.api.SetBinaryPushState("firmware", {});
  admin.api.ResetBinaryPushState("firmware");
}

TEST(ExternalApiBinaryStateTest, AFailingFinalizeEndsTheUploadAllTheSame) {
  Uploads uploads(AccessLevel::ReadOnly);
  uploads.api.SetBinaryPushState("fragile", {});
  // The error of Finalize reaches the caller of the reset.
  EXPECT_EQ(ZqErrorText([&] { uploads.api.ResetBinaryPushState("fragile"); }), "the file could not be completed");
  EXPECT_EQ(uploads.made.at(0)->finalized, 1);
  // A new upload can start, so the state was cleared although finishing it threw.
  uploads.api.SetBinaryPushState("file", {});
}

TEST(ExternalApiBinaryStateTest, RegistrationRefusesTakenNames) {
  Uploads uploads(AccessLevel::ReadOnly);
  // Gives no state, which does not matter here: the test registers it but starts no upload with
  // it.
  auto none = [](Obj) { return std::shared_ptr<Api::ExternalApiBinaryState>(); };
  const Api::StreamDocumentation documentation{"again", Api::CommandCategory("Other"), {}, {}};
  EXPECT_EQ(ZqErrorText([&] { uploads.api.RegisterBinaryState("file", none, documentation, AccessLevel::ReadOnly); }),
            "Command with identifier file already exists");
  // Upload states and commands share one set of names, so "Run" is now taken for uploads too, with
  // a different error text.
  uploads.api.RegisterCommand("Run", [](Obj) { return Obj(); }, {"cmd", Api::CommandCategory("Other"), {}, {}},
                              AccessLevel::ReadOnly, {});
  EXPECT_EQ(ZqErrorText([&] { uploads.api.RegisterBinaryState("Run", none, documentation, AccessLevel::ReadOnly); }),
            "Command already registered: Run");
  // Upload states are neither listed nor documented.
  EXPECT_EQ(uploads.api.GetCommandList(), std::vector<std::string>{"Run"});
  EXPECT_TRUE(uploads.api.GetStreamList().empty());
  // The access level of an upload state can still be asked for by its name.
  EXPECT_EQ(uploads.api.GetCommandAccessLevel("firmware"), AccessLevel::Admin);
}

// As a session does: frames and the commands that sync with them under one lock, other threads
// pushing and starting uploads concurrently.
TEST(ExternalApiBinaryStateTest, FramesFromSeveralThreadsUnderTheSessionsLock) {
  Uploads uploads(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(uploads.api);
  std::mutex session;
  constexpr int kThreads = 4;
  constexpr int kFrames = 50;
  {
    std::lock_guard<std::mutex> lock(session);
    uploads.api.SetBinaryPushState("file", {});
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Collector has no lock of its own; the session mutex keeps the appends and their replies in
    // step.
    threads.emplace_back([&] {
      for (int i = 0; i < kFrames; ++i) {
        // Taken anew for each frame, so that the frames of the threads can interleave.
        std::lock_guard<std::mutex> lock(session);
        uploads.api.PushBinary(Frame("z"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uploads.api.ResetBinaryPushState("file");
  // The frames are all alike because their order across threads is open; only the total of 4 * 50
  // = 200 bytes is certain.
  EXPECT_EQ(uploads.made.at(0)->received, std::string(kThreads * kFrames, 'z'));
  const auto messages = recorder.Messages();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kFrames));
  // Answered in order: each reply counts one byte more.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].Get("data").GetKeyValueList().Get("bytes").GetInt(), static_cast<long long>(i + 1));
  }
}

TEST(ExternalApiBinaryStateTest, InitialResponsesComeInOrderOfRegistration) {
  Api::ExternalApi api(AccessLevel::ReadOnly, "Initial", "", "stream", 1);
  int calls = 0;
  api.RegisterInitialResponse("Status", [&] { return Obj("n", ++calls); });
  api.RegisterInitialResponse("Version", [] { return Obj("version", "1.2.3"); });
  // A second registration under the same name replaces the function but keeps the place: "Status"
  // still comes before "Version", and the first function is never called, so calls stays 0.
  api.RegisterInitialResponse("Status", [] { return Obj("replaced", true); });
  const auto responses = api.GetInitialResponses();
  // Must hold before the entries are read by index below.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(JsonText(responses[0]()), R"({"ok":true,"stream":"Status","data":{"replaced":true}})");
  EXPECT_EQ(JsonText(responses[1]()), R"({"ok":true,"stream":"Version","data":{"version":"1.2.3"}})");
  EXPECT_EQ(calls, 0);
  // Names of initial responses take no part in the access registration.
  EXPECT_EQ(ZqErrorText([&] { api.GetCommandAccessLevel("Status"); }), "Unknown command: Status");

  // The last word given to the API becomes the key that names the stream, here "topic".
  Api::ExternalApi topics(AccessLevel::ReadOnly, "Initial", "", "topic", 1);
  topics.RegisterInitialResponse("Status", [] { return Obj(); });
  EXPECT_EQ(JsonText(topics.GetInitialResponses().at(0)()), R"({"ok":true,"topic":"Status","data":{}})");
  topics.RegisterInitialResponse("Failing", []() -> Obj { throw std::runtime_error("not ready"); });
  // A failing response function throws out of the call; its error is not turned into a message.
  EXPECT_EQ(ZqErrorText([&] { topics.GetInitialResponses().at(1)(); }), "not ready");
}

}  // namespace

}  // namespace external_api_binary_state_test
