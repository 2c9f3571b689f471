// The TCUT front-end: addressing, command replies and refusals, counted stream reports and
// their headers.
#include "api/frontends/XmlFrontEndFixture.h"
#include "support/ZqErrorText.h"

#include <zqf/api/frontends/TcutExternalApi.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using xmlfrontendtest::Keys;
using xmlfrontendtest::Recorder;

// A time controller whose only working part is its status; the settings and their signal are
// inert.
class FakeTimeController : public ZqTimeController {
 public:
  explicit FakeTimeController(Status status) : status_(status) {}
  SynchronizationStatus GetSynchronizationStatus() const override { return {status_.load(), "", ""}; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override { return {}; }
  Settings GetSynchronizationSettings() const override { return {}; }
  void SetSynchronizationSettings(Settings) override {}
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot) override { return {}; }
  // Public, so that a test can change the status while a formatter holds the controller, and
  // atomic, so that the const getter can read it without a lock.
  std::atomic<Status> status_;
};

// The fixture's clock always returns this reading, so every message must carry exactly this number
// as its "@time" text.
constexpr int64_t kMicroseconds = 1767323045123456;

// A command message in the list form an XML formatter reads it into.
ZqKeyValueList Command(ZqKeyValueList request, const std::string& destination = "Haltvane") {
  // The reply depends on these two: it goes back to "Peer" and repeats the id "42".
  ZqKeyValueList root{{"@source_system", ZqValue("Peer")}, {"@command_id", ZqValue("42")}};
  // An empty destination leaves the attribute out altogether, which is a different case from an
  // attribute with empty text.
  if (!destination.empty()) root.Add({"@destination_system", ZqValue(destination)});
  root.Add({"Request", ZqValue(std::move(request))});
  return ZqKeyValueList("CommandMessage", ZqValue(std::move(root)));
}

// Joins the success flag and the message into one comparable text, such as "false:Unknown
// command". A reply without a message gives "true:".
std::string ResponseText(const ZqKeyValueList& reply) {
  const ZqKeyValueList& response = reply.Get("CommandMessage").GetKeyValueList().Get("Response").GetKeyValueList();
  return response.Get("@success").GetString() + ":" + response.GetDefault("@message", ZqValue("")).GetString();
}

// The front-end is called Haltvane and has no time controller, so its messages say that their time
// is not valid. The handlers capture the fixture and record their arguments in it, which tells a
// test whether a handler ran.
class TcutExternalApiTest : public ::testing::Test {
 protected:
  TcutExternalApiTest() : api_("Haltvane", nullptr, [] { return kMicroseconds; }), recorder_(api_) {
    // The required name is written "mode", while the handler finds the value under "@mode", the
    // form an attribute has in a list.
    api_.RegisterCommand("SetMode",
                         [this](ZqKeyValueList arguments) {
                           received_ = arguments;
                           return ZqKeyValueList{{"Mode", ZqValue(ZqKeyValueList("@value", arguments.Get("@mode")))}};
                         },
                         {"mode"});
    // With two required attributes and neither given, the refusal names the first one, "left".
    api_.RegisterCommand("Pair", [](ZqKeyValueList) { return ZqKeyValueList(); }, {"left", "right"});
    api_.RegisterCommand("Fail", [](ZqKeyValueList) -> ZqKeyValueList { throw std::runtime_error("broken"); }, {});
    api_.RegisterCommand("Empty",
                         [this](ZqKeyValueList arguments) {
                           received_ = arguments;
                           return ZqKeyValueList();
                         },
                         {});
  }

  // The order of these members matters: the recorder connects to the front-end in its constructor,
  // so the front-end has to be built first and destroyed last.
  Api::TcutExternalApi api_;
  Recorder recorder_;
  // Stays without a value until the handler of SetMode or Empty runs; the other two handlers do
  // not touch it.
  std::optional<ZqKeyValueList> received_;
};

TEST_F(TcutExternalApiTest, RunsAnAddressedCommandAndRepliesWithItsHeader) {
  api_.RunCommand(Command({{"SetMode", ZqValue(ZqKeyValueList{{"@mode", ZqValue("fast")}, {"Note", ZqValue("n")}})}}));
  ASSERT_EQ(recorder_.Count(), 1u);
  ASSERT_TRUE(received_);
  // The handler gets child elements such as "Note" along with the attributes, not only the names
  // it was registered with.
  EXPECT_EQ(Keys(*received_), (std::vector<std::string>{"@mode", "Note"}));
  const ZqKeyValueList reply = recorder_.Last();
  const ZqKeyValueList& root = reply.Get("CommandMessage").GetKeyValueList();
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"@command_id", "@destination_system", "@revision", "@source_system",
                                                  "@time", "@time_is_valid", "Response"}));
  EXPECT_EQ(root.Get("@command_id").GetString(), "42");
  // The reply swaps the addresses: the sender of the command becomes the destination, and the
  // front-end's own name becomes the source.
  EXPECT_EQ(root.Get("@destination_system").GetString(), "Peer");
  EXPECT_EQ(root.Get("@revision").GetString(), "3.0");
  EXPECT_EQ(root.Get("@source_system").GetString(), "Haltvane");
  EXPECT_EQ(root.Get("@time").GetString(), "1767323045123456");
  EXPECT_EQ(root.Get("@time_is_valid").GetString(), "false");
  // The handler's result is placed beside "@success" inside the response, and a success carries no
  // "@message".
  EXPECT_EQ(ZqValue(root.Get("Response")).ToJson(false), R"({"@success":"true","Mode":{"@value":"fast"}})");

  // An empty command element is an empty argument list.
  api_.RunCommand(Command({{"Empty", ZqValue()}}));
  // The earlier arguments of SetMode have been overwritten, so an empty list proves that this
  // second handler ran.
  EXPECT_TRUE(received_->IsEmpty());
  EXPECT_EQ(ResponseText(recorder_.Last()), "true:");
}

// A bad command ends in one of three ways: RunCommand throws, a reply with success "false" goes
// out, or nothing happens. A message without a usable root, source or id throws, as it lacks what
// the header of a reply is made from.
TEST_F(TcutExternalApiTest, AnswersOrRefusesEachKindOfBadCommand) {
  struct Case {
    const char* what;
    ZqKeyValueList message;
    std::string thrown;  // empty: RunCommand returns
    std::string reply;   // "" for none, else success:message
  };
  // Two elements of the same name share one key whose value is a list. The request therefore still
  // counts as a single command, and fails only when its arguments are read as a key-value list.
  const ZqKeyValueList twoSame{{"SetMode", ZqValue(ZqValueList{ZqValue(ZqKeyValueList("@mode", ZqValue("a"))),
                                                               ZqValue(ZqKeyValueList("@mode", ZqValue("b")))})}};
  // The table also fixes the order of the checks. The form comes before the address: two commands
  // for "Elsewhere" are answered, a single one is ignored. The address comes before the
  // attributes: SetMode without a destination lacks its mode too, yet gets no reply.
  const std::vector<Case> cases = {
      {"no root", ZqKeyValueList("Other", ZqValue()), "Missing/invalid root element: CommandMessage", ""},
      {"root not a list", ZqKeyValueList("CommandMessage", ZqValue("x")),
       "Missing/invalid root element: CommandMessage", ""},
      {"no source",
       {{"CommandMessage", ZqValue(ZqKeyValueList("@command_id", ZqValue("1")))}},
       "Missing attribute: source_system",
       ""},
      {"no id",
       {{"CommandMessage", ZqValue(ZqKeyValueList("@source_system", ZqValue("P")))}},
       "Missing attribute: command_id",
       ""},
      {"no request",
       {{"CommandMessage", ZqValue(ZqKeyValueList{{"@source_system", ZqValue("P")}, {"@command_id", ZqValue("1")}})}},
       "",
       "false:Invalid command format"},
      {"two commands to another system", Command({{"A", ZqValue()}, {"B", ZqValue()}}, "Elsewhere"), "",
       "false:Invalid command format"},
      {"to another system", Command({{"SetMode", ZqValue(ZqKeyValueList("@mode", ZqValue("a")))}}, "Elsewhere"), "",
       ""},
      {"without destination", Command({{"SetMode", ZqValue()}}, ""), "", ""},
      {"attribute beside the command", Command({{"@x", ZqValue("1")}, {"SetMode", ZqValue()}}),
       "Only single requests supported", ""},
      {"unknown command", Command({{"Nope", ZqValue()}}), "", "false:Unknown command"},
      {"missing attributes", Command({{"Pair", ZqValue()}}), "", "false:Missing attribute: left"},
      {"handler throws", Command({{"Fail", ZqValue()}}), "", "false:Error running command Fail: broken"},
      {"text-only command", Command({{"SetMode", ZqValue("text")}}), "",
       "false:Error running command SetMode: ZqValue trying to get String as KeyValueList"},
      {"same command twice", Command(twoSame), "",
       "false:Error running command SetMode: ZqValue trying to get ValueList as KeyValueList"},
  };
  for (const Case& c : cases) {
    // The recorder keeps the replies of all earlier cases, so each case is measured against the
    // count before it.
    const std::size_t before = recorder_.Count();
    EXPECT_EQ(ZqErrorText([&] { api_.RunCommand(c.message); }, ""), c.thrown) << c.what;
    if (c.reply.empty()) {
      // Silence is checked as well: a case that throws or is ignored must not also send a reply.
      EXPECT_EQ(recorder_.Count(), before) << c.what;
    } else {
      ASSERT_EQ(recorder_.Count(), before + 1) << c.what;
      EXPECT_EQ(ResponseText(recorder_.Last()), c.reply) << c.what;
    }
  }
  // Several cases name SetMode, and none of them may get as far as its handler.
  EXPECT_FALSE(received_);
}

// One counter serves all streams of the front-end. The status report takes 0 and the first track
// report 1; the refused stream and the command reply take none, so the last track report gets 2.
TEST_F(TcutExternalApiTest, CountsStreamReportsAcrossStreamsButNotReplies) {
  Api::TcutExternalApi::StreamSignal status, tracks, other;
  api_.RegisterSubscription("UnitSensorStatusMessage", status);
  api_.RegisterSubscription("TrackAddedDataMessage", tracks);
  api_.RegisterSubscription("Other", other);
  status(ZqKeyValueList("Sensor", ZqValue(ZqKeyValueList("@state", ZqValue("ok")))));
  // Both entries end up under one DataMessage root, so a single report can carry several elements.
  tracks(ZqKeyValueList{{"Track", ZqValue("1")}, {"Track2", ZqValue("2")}});
  EXPECT_EQ(ZqErrorText([&] { other(ZqKeyValueList()); }), "Unknown stream message type: Other");
  api_.RunCommand(Command({{"Empty", ZqValue()}}));
  tracks(ZqKeyValueList());  // empty messages are reported too
  const auto messages = recorder_.Messages();
  // The four are the status, the first tracks, the command's reply at index 2, and the empty track
  // report, which still has its header and count.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(Keys(messages[0]), (std::vector<std::string>{"StatusMessage"}));
  const ZqKeyValueList& report = messages[1].Get("DataMessage").GetKeyValueList();
  EXPECT_EQ(Keys(report), (std::vector<std::string>{"@msg_count", "@revision", "@source_system", "@source_type",
                                                    "@time", "@time_is_valid", "Track", "Track2"}));
  EXPECT_EQ(report.Get("@source_type").GetString(), "Ruvodezu");
  EXPECT_EQ(messages[3].Get("DataMessage").GetKeyValueList().Get("@msg_count").GetString(), "2");

  ZQ_REQUIRE_TOOL("xmllint");
  ZQ_REQUIRE_TOOL("xmlstarlet");
  xmlfrontendtest::DocumentCheck documents;
  for (const auto& message : messages) documents.Add(message);
  // An error report is returned instead of emitted, so it has to be added by hand as the fifth
  // document.
  documents.Add(api_.ErrorReport("Error receiving string data: x", {}));
  EXPECT_TRUE(documents.AllWellFormed());
  EXPECT_EQ(documents.RootAttribute("revision"), (std::vector<std::string>(5, "3.0")));
  // The reply and the error report have no count, and a missing attribute is read back as empty
  // text.
  EXPECT_EQ(documents.RootAttribute("msg_count"), (std::vector<std::string>{"0", "1", "", "2", ""}));
  EXPECT_EQ(documents.RootAttribute("time"), (std::vector<std::string>(5, "1767323045123456")));
}

TEST(TcutCounterTest, WrapsAfter65535) {
  Api::TcutCounter counter;
  EXPECT_EQ(counter.GetCounter(), 0);
  // With the call before it, the loop takes the values 0 to 65535, 65536 in all, so the next call
  // starts again at 0.
  for (int i = 1; i < 65536; ++i) counter.GetCounter();
  EXPECT_EQ(counter.GetCounter(), 0);
  EXPECT_EQ(counter.GetCounter(), 1);
}

TEST(TcutExternalApiFormatterTest, TimeIsValidOnlyWithAGoodTimeController) {
  auto controller = std::make_shared<FakeTimeController>(ZqTimeController::Status::Good);
  Api::TcutExternalApiFormatter formatter("S", controller, [] { return int64_t{5}; });
  EXPECT_TRUE(formatter.TimeIsValid());
  // The formatter keeps the shared controller and asks it each time, so the change shows without
  // building a new formatter. A warning already makes the time invalid.
  controller->status_ = ZqTimeController::Status::Warning;
  EXPECT_FALSE(formatter.TimeIsValid());
  // At this stage the attribute names have no "@"; the lists that are sent do.
  EXPECT_EQ(formatter.ConstructStreamBaseMessage("DataMessage").attributes.at("time_is_valid"), "false");
  controller->status_ = ZqTimeController::Status::Bad;
  EXPECT_FALSE(formatter.TimeIsValid());
  EXPECT_FALSE(Api::TcutExternalApiFormatter("S", nullptr, [] { return int64_t{5}; }).TimeIsValid());
  // Without a clock no message can be built.
  Api::TcutExternalApiFormatter clockless("S", nullptr, {});
  // Building the formatter with an empty std::function succeeds. The exception comes when the
  // first message needs the time.
  EXPECT_THROW(clockless.ConstructGenericErrorMessage("x", {}), std::bad_function_call);
}

TEST_F(TcutExternalApiTest, ErrorReportsGoToNoOneAndNewNamesMoveTheAddress) {
  // The command passed along names "Peer" as its source, yet the report is addressed to "UNKNOWN":
  // the address is not taken from the failed message.
  const ZqKeyValueList error = api_.ErrorReport("bad", Command({}));
  EXPECT_EQ(ZqValue(error).ToJson(false),
            R"({"ErrorMessage":{"@destination_system":"UNKNOWN","@revision":"3.0","@source_system":"Haltvane",)"
            R"("@source_type":"Ruvodezu","@time":"1767323045123456","@time_is_valid":"false",)"
            R"("Response":{"@message":"bad","@success":"false"}}})");
  EXPECT_EQ(recorder_.Count(), 0u);
  // The new name works in both directions: commands for the old name are ignored without a reply,
  // and replies carry the new one as their source.
  api_.SetSourceSystem("Renamed");
  EXPECT_EQ(api_.GetSourceSystem(), "Renamed");
  api_.RunCommand(Command({{"Empty", ZqValue()}}, "Haltvane"));
  EXPECT_EQ(recorder_.Count(), 0u);
  api_.RunCommand(Command({{"Empty", ZqValue()}}, "Renamed"));
  ASSERT_EQ(recorder_.Count(), 1u);
  EXPECT_EQ(recorder_.Last().Get("CommandMessage").GetKeyValueList().Get("@source_system").GetString(), "Renamed");
  // The API's name is static and does not follow the rename.
  EXPECT_EQ(Api::TcutExternalApi::GetName(), "Haltvane Tcut API");
  EXPECT_EQ(ZqErrorText([&] { api_.PushBinary(nullptr); }), "Binary push not supported");
  // This reads the real clock, so only a loose lower bound is possible: 10'000'000'000'000 µs is
  // about 116 days before the fixed reading.
  EXPECT_GT(Api::TcutExternalApi::GetMicrosecsSinceEpoch(), kMicroseconds - 10'000'000'000'000);
}

}  // namespace
