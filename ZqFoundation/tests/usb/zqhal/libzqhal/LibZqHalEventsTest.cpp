// Device events: the card raises them on its interrupt endpoint, one poll hands them to the host's
// callbacks.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib_zq_hal_events_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Card = ZqSimulatedControllerCard;

namespace {

// What the callbacks received, one text per call.
struct Received {
  // One list serves all three kinds of event, so a comparison also checks the order between a
  // button, a log and a power event.
  std::vector<std::string> calls;

  // The callbacks are static because the library takes plain functions with a user pointer. That
  // pointer must be the Received object given at registration, since it is cast back without a
  // check.
  static void Button(libzqhal_button_index_t index, libzqhal_button_state_t state, void* user) {
    static_cast<Received*>(user)->calls.push_back("button " + std::to_string(index) + " " + std::to_string(state));
  }
  static void Log(const libzqhal_device_log_entry_t* entry, void* user) {
    static_cast<Received*>(user)->calls.push_back("log " + std::to_string(entry->time_stamp) + " " +
                                                  entry->source_file_name + " " + std::to_string(entry->value) +
                                                  (entry->warning ? " warning" : ""));
  }
  static void Power(libzqhal_power_event_t event, int32_t value, void* user) {
    static_cast<Received*>(user)->calls.push_back("power " + std::to_string(event) + " " + std::to_string(value));
  }
};

// All three callbacks are registered up front, because a poll is refused while one is missing.
// Tests raise events on the simulated card, call Poll() and compare the texts collected in
// received_.
class LibZqHalEvents : public testing::Test {
 protected:
  // Registration happens in the constructor body, where received_, declared after session_, is
  // already built and its address can be handed out.
  LibZqHalEvents() : session_(ZqCardFace::Usb) {
    libzqhal_register_button_event_callback_handler(Handle(), &Received::Button, &received_);
    libzqhal_register_log_event_callback_handler(Handle(), &Received::Log, &received_);
    libzqhal_register_power_event_callback_handler(Handle(), &Received::Power, &received_);
  }
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  Card& TheCard() { return session_.Card(); }
  uint32_t Poll() { return libzqhal_handle_events(Handle()); }

  ZqHalCardSession session_;
  Received received_;
};

TEST_F(LibZqHalEvents, APollWithoutEventsCallsNothing) {
  EXPECT_EQ(Poll(), LIBZQHAL_SUCCESS);
  EXPECT_THAT(received_.calls, IsEmpty());
}

// Several messages can share a packet, and one poll has to deliver them in the order they were
// raised.
TEST_F(LibZqHalEvents, HandsEveryMessageOfAPacketToItsCallbackInOrder) {
  TheCard().RaiseButton(4, 1);
  TheCard().RaisePower(5, 0xFFFF);
  ASSERT_EQ(Poll(), LIBZQHAL_SUCCESS);
  // Index, state and event arrive one higher than the card sent them: button 4, 1 becomes 5 2, and
  // power event 5 becomes 6. The value 0xFFFF is read as signed for this event and gives -1.
  EXPECT_THAT(received_.calls, ElementsAre("button 5 2", "power 6 -1"));
  // The same 0xFFFF under power event 4 is read as unsigned and must come out as 65535.
  TheCard().RaisePower(4, 0xFFFF);
  TheCard().RaiseButton(0, 0);
  TheCard().RaiseLog(Card::LogRecord(77, 5, 35, 0x02, 99));
  ASSERT_EQ(Poll(), LIBZQHAL_SUCCESS);
  ASSERT_EQ(Poll(), LIBZQHAL_SUCCESS);
  EXPECT_THAT(received_.calls,
              ElementsAre("button 5 2", "power 6 -1", "power 5 65535", "button 1 1", "log 77 power 99 warning"));
  // The endpoint's packet size was asked once, for the first poll.
  EXPECT_THAT(session_.Host().CallsOf("interrupt max packet size"), SizeIs(1));
  // Three polls, three reads: a poll reads the endpoint once and does not loop until it is empty.
  EXPECT_THAT(session_.Host().CallsOf("interrupt read"), SizeIs(3));
  EXPECT_EQ(session_.Host().CallsOf("interrupt read").at(0).length, 64u);
}

// A malformed message ends the poll with an error, but callbacks made for earlier messages of the
// same packet are not undone.
TEST_F(LibZqHalEvents, RefusesMalformedPacketsAndKeepsTheCallbacksAlreadyMade) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    uint32_t status;
    const char* message;
    std::vector<std::string> calls;
  };
  auto message = [](uint16_t type, std::vector<uint8_t> data) { return Card::EventMessage(type, data); };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<uint8_t> version2 = message(0x8001, {0, 0});
  // Byte 4 of the message is its version. The marker before it stays intact, so the version alone
  // causes the refusal.
  version2[4] = 2;
  std::vector<uint8_t> longer = message(0x8001, {0, 0});
  // Byte 14 is the low byte of the data length. The message now claims 40 bytes although 2 follow,
  // and the length must be checked before the data is used.
  longer[14] = 40;
  // The values refused lie above those the card may send: button index 4 and state 1 are accepted
  // in the test before, index 5 and state 2 are not. In the joined case the valid message {1, 0}
  // still yields "button 2 1" ahead of the refusal.
  const Case cases[] = {
      {"10 bytes",
       std::vector<uint8_t>(10, 0xFF),
       LIBZQHAL_ERROR_NOT_ENOUGH_DATA,
       "Error! Not enough data for an event message header (10).",
       {}},
      {"version 2",
       version2,
       LIBZQHAL_ERROR_INVALID_DATA,
       "Error! Wrong magic marker (0x7153ffff) or version (2).",
       {}},
      {"data beyond the packet",
       longer,
       LIBZQHAL_ERROR_NOT_ENOUGH_DATA,
       "Error! Not enough remaining data (2) for the message data (40).",
       {}},
      {"button index 5",
       join(message(0x8001, {1, 0}), message(0x8001, {5, 0})),
       LIBZQHAL_ERROR_INVALID_DATA,
       "Error! Unknown button index (5)",
       {"button 2 1"}},
      {"button state 2", message(0x8001, {0, 2}), LIBZQHAL_ERROR_INVALID_DATA, "Error! Unknown button state (2)", {}},
      {"power event 9", message(0x8003, {9, 0, 0}), LIBZQHAL_ERROR_INVALID_DATA, "Error! Unknown power event (9)", {}},
      {"unknown type",
       message(0x8004, {1}),
       LIBZQHAL_ERROR_INVALID_DATA,
       "(0x8000000d) Failed to handle event (32772).",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.calls.clear();
    TheCard().QueueEventPacket(c.packet);
    ZqStreamCapture errors(2);
    EXPECT_EQ(Poll(), c.status);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    // A failure is reported at three levels: the exact cause, the packet and the poll as a whole.
    EXPECT_THAT(errors.Text(), HasSubstr("Processing event packet failed."));
    EXPECT_THAT(errors.Text(), HasSubstr("Failed to handle events."));
    EXPECT_EQ(received_.calls, c.calls);
  }
  // The next poll starts afresh.
  received_.calls.clear();
  // The failed packets must leave nothing behind that would disturb the parsing of a good one.
  TheCard().RaiseButton(2, 0);
  EXPECT_EQ(Poll(), LIBZQHAL_SUCCESS);
  EXPECT_THAT(received_.calls, ElementsAre("button 3 1"));
}

// A message whose header is valid but whose data is too short for its type is not an error: it is
// dropped with a warning, and the poll succeeds. The smallest sizes are 2 bytes for 0x8001, 3 for
// 0x8003 and 12 for 0x8002.
TEST_F(LibZqHalEvents, DropsAMessageShorterThanItsTypeAndReadsNothingBeyondIt) {
  // A first packet leaves valid bytes in the interrupt buffer after its end...
  TheCard().RaiseButton(3, 1);
  TheCard().RaisePower(1, 7);
  ASSERT_EQ(Poll(), LIBZQHAL_SUCCESS);
  received_.calls.clear();
  // ... where short messages of the next packets would find their missing data.
  struct Case {
    uint16_t type;
    std::vector<uint8_t> data;
    const char* message;
  };
  const Case cases[] = {
      {0x8001, {3}, "Event message of type 0x8001 is too short (1/2 bytes); it is dropped."},
      {0x8001, {}, "Event message of type 0x8001 is too short (0/2 bytes); it is dropped."},
      {0x8003, {1, 7}, "Event message of type 0x8003 is too short (2/3 bytes); it is dropped."},
      {0x8002, std::vector<uint8_t>(11, 1), "Event message of type 0x8002 is too short (11/12 bytes); it is dropped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto packet = Card::EventMessage(c.type, c.data);
    // A complete button message follows the short one. The parser must step on by the length the
    // short message states, not by the size its type needs, or it would miss the start of this
    // header.
    const auto next = Card::EventMessage(0x8001, {0, 1});
    packet.insert(packet.end(), next.begin(), next.end());
    TheCard().QueueEventPacket(packet);
    ZqStreamCapture errors(2);
    EXPECT_EQ(Poll(), LIBZQHAL_SUCCESS);
    // Exactly one warning line is expected, so the message that follows must not raise another.
    EXPECT_THAT(errors.Lines("libzqhal warning"), ElementsAre(HasSubstr(c.message)));
    // The message after the dropped one still arrives.
    EXPECT_THAT(received_.calls, ElementsAre("button 1 2"));
    received_.calls.clear();
  }
  // A short message at the very end of a packet: its missing bytes lie beyond what was received.
  TheCard().QueueEventPacket(Card::EventMessage(0x8001, {3}));
  EXPECT_EQ(Poll(), LIBZQHAL_SUCCESS);
  EXPECT_THAT(received_.calls, IsEmpty());
}

// A poll checks its conditions in a fixed order: first the claim, then the log callback, then the
// power callback. The steps supply them one at a time and watch the next one fail.
TEST_F(LibZqHalEvents, NeedsAllThreeCallbacksAndAClaimedInterface) {
  // A second handle is needed because the fixture's own already has all its callbacks and its
  // claim. The session does not own it, so the test closes it itself.
  libzqhal_handle_t* handle = libzqhal_open();
  libzqhal_callback_functions_t table = session_.Host().Table();
  libzqhal_register_callback_handlers(handle, &table, &session_.Host());
  libzqhal_register_button_event_callback_handler(handle, &Received::Button, &received_);
  {
    // The block ends this capture before the next one starts on the same stream.
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_handle_events(handle), LIBZQHAL_ERROR_NOT_CLAIMED);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x8000000b) Main USB interface not yet claimed."));
  }
  // The replaced function reports success without asking the host, so this handle counts as
  // claimed while the session keeps its own claim. The changed table is registered again before
  // the claim is made.
  table.claim_interface = [](uint8_t, void*) { return 0u; };
  libzqhal_register_callback_handlers(handle, &table, &session_.Host());
  libzqhal_claim_usb_main_interface(handle);
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_handle_events(handle), LIBZQHAL_ERROR_NO_CALLBACK);
    EXPECT_THAT(errors.Text(), HasSubstr("No callback handler registered for log event."));
  }
  libzqhal_register_log_event_callback_handler(handle, &Received::Log, &received_);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_handle_events(handle), LIBZQHAL_ERROR_NO_CALLBACK);
  EXPECT_THAT(errors.Text(), HasSubstr("No callback handler registered for power event."));
  libzqhal_close(handle);
}

// The library returns the host's own failure code unchanged, for a stall that can be cleared as
// well as for a device that is gone.
TEST_F(LibZqHalEvents, PassesOnAStalledOrRemovedEndpoint) {
  TheCard().InjectFault(Card::Fault::InterruptStall);
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(Poll(), ZqTestHalUsbHost::kFailure);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000000) USB interrupt read handler failed."));
  }
  // Recovery takes two steps, one on the card and one on the device's endpoint 0x83, where the top
  // bit marks the direction towards the host and the number is 3. The next poll then delivers
  // events again without a new registration.
  TheCard().ClearInterruptStall();
  session_.Device().ClearEndpointHalt(0x83);
  TheCard().RaiseButton(0, 1);
  EXPECT_EQ(Poll(), LIBZQHAL_SUCCESS);
  EXPECT_THAT(received_.calls, ElementsAre("button 1 2"));
  TheCard().InjectFault(Card::Fault::InterruptRemoved);
  EXPECT_EQ(Poll(), ZqTestHalUsbHost::kFailure);
  EXPECT_TRUE(session_.Device().IsDisconnected());
}

}  // namespace

}  // namespace lib_zq_hal_events_test
