/*
 * Runs the hardware controller, the session on the card, the display device and the callbacks
 * against a simulated card on a simulated USB bus. Most controller tests go through a fixture that
 * attaches the card, sets up a recording screen and waits for its Init. Work then passes through
 * the controller's queue to the display and on to the card, where the tests read back the
 * requests, frames and brightness received. As that work runs on other threads, the tests wait on
 * conditions, and they use an empty queued function as a barrier for work queued earlier. The
 * display device is also tested alone with its work run inline, and the pixel conversion is
 * compared with its formula for several CPU feature sets.
 */
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/ZqHalApiWrapper.h>
#include <zqf/quillback/ZqQuillbackApi.h>
#include <zqf/thread/ZqTimer.h>

#include <gtest/gtest.h>

#include "quillback/FendralHardwareTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The hardware controller as the unit controller makes it, with its errors recorded.
struct RecordedUnit {
  // Held by the callbacks while they append, since they may run on the controller's threads while
  // a test reads the lists.
  std::mutex mutex;
  // Each entry is "<id>: <title>"; the detail text and the severity are dropped.
  std::vector<std::string> errorsSet;
  std::vector<std::string> errorsCleared;
  // Each entry is the severity's number, a space and the text, so a severity of 3 gives "3
  // LogEntry ...".
  std::vector<std::string> events;

  // The callbacks hold a pointer to this object, so it must outlive the controller made here. The
  // last callback answers a recording event by calling done at once, so nothing waits for a
  // recording.
  std::shared_ptr<FendralHardwareController> MakeController() {
    return std::make_shared<FendralHardwareController>(
        [this](zqf::EventSeverity severity, std::string_view text) {
          std::lock_guard<std::mutex> lock(mutex);
          events.push_back(std::to_string(static_cast<int>(severity)) + " " + std::string(text));
        },
        [this](std::string_view id, zqf::SystemErrorTitle title, std::string_view, zqf::EventSeverity) {
          std::lock_guard<std::mutex> lock(mutex);
          errorsSet.push_back(std::string(id) + ": " + std::string(title.View()));
        },
        [this](std::string_view id) {
          std::lock_guard<std::mutex> lock(mutex);
          errorsCleared.emplace_back(id);
        },
        [](ZqUnitController::RecordingEvent, std::function<void()> done) { done(); });
  }
};

// The order of the members matters: they are destroyed from the last to the first, so the
// controller goes before the unit, the events and the rig that its callbacks and screen use.
class FendralHardwareControllerTest : public ::testing::Test {
 protected:
  // Attaches the card and sets the controller up with the recording screen.
  void Connect() {
    // The card is on the bus before SetupEvents, which would otherwise wait for one and then raise
    // the connection error.
    rig.Attach();
    controller->SetupEvents(screen);
    ASSERT_TRUE(controller->IsConnected());
    // Later counts build on this first Init, so it must have happened before the test goes on.
    ASSERT_TRUE(events.WaitFor([&] { return screen->Inits() == 1; }));
  }
  // Runs the function on the screen work queue and waits until it has run.
  void OnQueue(const std::function<void(ZqDisplayDevice&)>& function) {
    // The queued function refers to this flag and to the caller's function. The wait at the end
    // keeps both alive until it has run.
    std::atomic<bool> ran{false};
    controller->RunFunction([&](ZqDisplayDevice& display) {
      function(display);
      ran = true;
      // Notified after the flag is set, so a waiter that wakes up finds the condition true.
      events.Notify();
    });
    ASSERT_TRUE(events.WaitFor([&] { return ran.load(); }));
  }

  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  RecordedUnit unit;
  std::shared_ptr<ZqRecordingScreen> screen = std::make_shared<ZqRecordingScreen>(events);
  std::shared_ptr<FendralHardwareController> controller = unit.MakeController();
};

TEST_F(FendralHardwareControllerTest, AnAttachedCardBuildsOneConnectionAndItsRemovalEndsIt) {
  Connect();
  EXPECT_TRUE(unit.errorsSet.empty());
  EXPECT_EQ(rig.card.GetBrightness(), 15) << "a new connection lights the screen";
  {
    std::lock_guard<std::mutex> lock(unit.mutex);
    // Three log records are already there after connecting. The first is recorded with severity 1
    // and the last with severity 3.
    ASSERT_EQ(unit.events.size(), 3u) << "the card's log reaches the unit's system events";
    EXPECT_EQ(unit.events[0].rfind("1 LogEntry :: [1000]", 0), 0u) << unit.events[0];
    EXPECT_EQ(unit.events[2].rfind("3 LogEntry", 0), 0u) << unit.events[2];
  }
  ASSERT_TRUE(controller->GetBatteryStatus().has_value());
  EXPECT_EQ(controller->GetBatteryStatus()->chargePercent.chargeValue, 80);

  // The card announced again (as a new device), and a second main card: still one live
  // connection.
  auto again = std::make_shared<ZqSimulatedControllerCardUsbDevice>(rig.card);
  // Another USB device in front of the same simulated card, whereas the one after it has a card of
  // its own.
  rig.bus.Attach(again);
  ZqSimulatedControllerCard second;
  auto secondDevice = std::make_shared<ZqSimulatedControllerCardUsbDevice>(second);
  rig.bus.Attach(secondDevice);
  // Both arrivals must have been handed out before the Inits are counted, or the count could still
  // be 1 or 2.
  ASSERT_TRUE(events.WaitFor([&] { return rig.bus.PendingDeliveries() == 0; }));
  EXPECT_TRUE(controller->IsConnected());
  // One from Connect and one for each of the two arrivals.
  EXPECT_EQ(screen->Inits(), 3) << "each arrival installs the screen on its new connection";
  EXPECT_EQ(second.GetBrightness(), 15);

  // The bus must be empty before the controller counts as disconnected, so all three devices are
  // taken off.
  rig.bus.Detach(*secondDevice);
  rig.bus.Detach(*again);
  rig.Detach();
  ASSERT_TRUE(events.WaitFor([&] { return !controller->IsConnected(); }));
  EXPECT_FALSE(controller->GetBatteryStatus().has_value());
  controller->RunBuzzer(Fendral::BuzzerPattern{57});  // only logged
  controller->EnterShipMode();

  // Back on the bus (a new device, as a card that comes back is): a fresh connection, and the
  // start-up error is cleared again.
  rig.card.ClearRequests();
  rig.device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(rig.card);
  rig.Attach();
  ASSERT_TRUE(events.WaitFor([&] { return controller->IsConnected(); }));
  // The requests were cleared before the card came back, so this shows that the pattern asked for
  // without a card was dropped and not kept for the next connection.
  EXPECT_TRUE(rig.RequestsOf(64).empty());
  std::lock_guard<std::mutex> lock(unit.mutex);
  // Only a lower bound, as the battery readings of a connection add cleared ids as well.
  EXPECT_GE(unit.errorsCleared.size(), 2u);
}

TEST_F(FendralHardwareControllerTest, CardButtonsReachTheScreenThroughTheEventQueue) {
  Connect();
  // The raw event counts buttons from 0, and the screen gets the same number, 4.
  rig.card.RaiseButton(4, 1);  // card button 5 pressed
  rig.card.RaiseButton(4, 0);  // and released
  rig.card.RaiseButton(0, 1);  // the power button
  ASSERT_TRUE(events.WaitFor([&] { return screen->Buttons().size() == 3; }));
  const std::vector<std::pair<int, ZqHardwareEvent>> expected = {
      {4, ZqHardwareEvent::Press}, {4, ZqHardwareEvent::Release}, {0, ZqHardwareEvent::Press}};
  // Compared as a sequence, so the events must arrive in the order in which they were raised.
  EXPECT_EQ(screen->Buttons(), expected);
}

TEST_F(FendralHardwareControllerTest, RedrawsCoalesceIntoOneFrameOfTheScreensPicture) {
  Connect();
  // All three calls are made inside one queued function, so the queue cannot start a redraw
  // between them and they must end in a single one.
  OnQueue([](ZqDisplayDevice& display) {
    display.TriggerRedraw();
    display.TriggerRedraw();
    display.TriggerRedraw();
  });
  ASSERT_TRUE(events.WaitFor([&] { return screen->Renders() == 1; }));
  OnQueue([](ZqDisplayDevice&) {});  // the redraw ran before this
  EXPECT_EQ(screen->Renders(), 1);
  const auto frames = rig.RequestsOf(226);
  // Request 226 carries a frame, so one request means that one frame was sent.
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<uint8_t> frame = rig.card.LastScreenFrame();
  // 320 x 240 pixels at two bytes each.
  ASSERT_EQ(frame.size(), 153600u);
  auto picture = std::make_unique<ZqScreenFrame<Fendral>>();
  ZqRecordingScreen::Draw(*picture);
  // The card's frame has only 5, 6 and 5 bits per channel, so the expected picture is brought to
  // the same precision before the two are compared.
  EXPECT_TRUE(DecodeRgb565BigEndian(frame) == Quantised(*picture));

  // Closed, the screen draws no more and the display keeps its last frame.
  screen->Close();
  // This function only asks for the redraw; the empty one after it gives a redraw, if there were
  // one, the time to run before the counts are checked.
  OnQueue([](ZqDisplayDevice& display) { display.TriggerRedraw(); });
  OnQueue([](ZqDisplayDevice&) {});
  EXPECT_EQ(screen->Renders(), 1);
  EXPECT_EQ(rig.RequestsOf(226).size(), 1u);
}

TEST_F(FendralHardwareControllerTest, TimeoutsRunOnTheQueueAndBrightnessReachesTheCard) {
  Connect();
  // Counted on the queue and read by the test's thread, hence atomic.
  std::atomic<int> once{0};
  std::atomic<int> repeated{0};
  int32_t first = 0;
  int32_t second = 0;
  OnQueue([&](ZqDisplayDevice& display) {
    first = display.SetTimeout(std::chrono::milliseconds(5), false, [&](ZqDisplayDevice&) {
      ++once;
      events.Notify();
    });
    second = display.SetTimeout(std::chrono::milliseconds(5), true, [&](ZqDisplayDevice&) {
      ++repeated;
      events.Notify();
    });
    // No timeout was given this id, so there is nothing to cancel, and that is told by the result
    // and not by an exception.
    EXPECT_FALSE(display.CancelTimeout(-1));
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // Both start with 5 ms. The repeating one has to fire three times, which gives the one-shot time
  // to show a wrong second firing.
  ASSERT_TRUE(events.WaitFor([&] { return once == 1 && repeated >= 3; }));
  OnQueue([&](ZqDisplayDevice& display) {
    EXPECT_TRUE(display.CancelTimeout(second));
    // Id 2 was freed by the line above while id 1 is still held by the fired one-shot, so the new
    // timeout gets 2 and not 3. It is left pending for an hour, so the teardown must not wait for
    // it.
    EXPECT_EQ(display.SetTimeout(std::chrono::hours(1), false, [](ZqDisplayDevice&) {}), 2)
        << "a fired one-shot timeout keeps its id until cancelled";
    EXPECT_TRUE(display.CancelTimeout(first));
    // The first cancel released the id, so a second one finds nothing.
    EXPECT_FALSE(display.CancelTimeout(first));
  });
  EXPECT_EQ(once, 1);

  std::vector<int> levels;
  for (const auto brightness :
       {ZqDisplayDevice::Brightness::Off, ZqDisplayDevice::Brightness::Dim, ZqDisplayDevice::Brightness::Full}) {
    OnQueue([&](ZqDisplayDevice& display) {
      display.SetBrightness(brightness);
      // The level is read back through the display as well: Dim is sent as 1 and must come back as
      // Dim.
      EXPECT_EQ(display.GetBrightness(), brightness);
    });
    // OnQueue has returned, so the level is already on the card.
    levels.push_back(rig.card.GetBrightness());
  }
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 15}));
}

TEST_F(FendralHardwareControllerTest, BuzzerPatternsFollowTheStrengthAndShipModeSuspendsTheCard) {
  Connect();
  // Drops what the connection itself has sent, so that the requests counted below come from this
  // test.
  rig.card.ClearRequests();
  controller->RunBuzzer(Fendral::BuzzerPattern{0});
  controller->RunBuzzer(Fendral::BuzzerPattern{1});
  controller->RunBuzzer(Fendral::BuzzerPattern{57});
  OnQueue([](ZqDisplayDevice&) {});  // a task reads the strength when it plays
  // At strength 0 the pattern sends nothing, which is why five calls leave four requests below.
  controller->SetBuzzerStrength(0);
  controller->RunBuzzer(Fendral::BuzzerPattern{57});
  OnQueue([](ZqDisplayDevice&) {});
  // The same pattern 0 now gives the card's number 18 where it gave 22 at the starting strength.
  controller->SetBuzzerStrength(3);
  controller->RunBuzzer(Fendral::BuzzerPattern{0});
  OnQueue([](ZqDisplayDevice&) {});
  std::vector<int> played;
  for (const auto& request : rig.RequestsOf(64)) played.push_back(request.value);
  // The card's numbers of 22, 39, 57 and 18.
  EXPECT_EQ(played, (std::vector<int>{21, 38, 56, 17}));

  controller->EnterShipMode();
  // Read without a barrier, so the request must have been sent by the time EnterShipMode returns.
  const auto suspends = rig.RequestsOf(50);
  ASSERT_EQ(suspends.size(), 1u);
  EXPECT_EQ(suspends[0].value, 10000);
  EXPECT_EQ(suspends[0].index, 0x0003);
}

// Timeouts and redraws still pending when the card leaves, and the screen and its state go, do
// nothing.
TEST_F(FendralHardwareControllerTest, PendingWorkOfAConnectionThatWentDoesNothing) {
  Connect();
  // Held by a unique pointer so that the test can free it while a timeout still has its raw
  // address.
  auto doomed = std::make_unique<std::vector<int>>();
  OnQueue([&](ZqDisplayDevice& display) {
    display.SetTimeout(std::chrono::milliseconds(20), true, [raw = doomed.get()](ZqDisplayDevice&) {
      raw->push_back(1);  // would touch freed memory
    });
    display.TriggerRedraw();
    // Detached from within the queued function: the queue is busy until it returns, so the redraw
    // and the timeout are still pending when the card goes.
    rig.Detach();
  });
  ASSERT_TRUE(events.WaitFor([&] { return !controller->IsConnected(); }));
  // The controller goes first, then the test's own reference to the screen, so anything still
  // keeping the screen alive would be leftover work.
  controller.reset();
  std::weak_ptr<ZqRecordingScreen> gone = screen;
  screen.reset();
  doomed.reset();
  // Proves that no pending redraw or timeout holds on to the screen.
  ASSERT_TRUE(gone.expired());
  std::atomic<bool> later{false};
  // 0.2 seconds is ten periods of the 20 ms timeout, long enough for one that survived to fire
  // while the test is still running.
  ZqTimer sentinel(
      ZqTimeInterval::Seconds(0.2),
      [&] {
        later = true;
        events.Notify();
      },
      false);
  ASSERT_TRUE(events.WaitFor([&] { return later.load(); }));
}

TEST(ZqHalApiWrapper, OpensASessionOnTheCardAndSurvivesACardThatLeft) {
  try {
    ZqHalApiWrapper session(nullptr);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid USB device");
  }
  ZqSimulatedControllerCard card;
  auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  auto session = std::make_unique<ZqHalApiWrapper>(device);
  EXPECT_EQ(session->GetVersion().usbProductId, 0x0C02);
  session->SetScreenBrightness(QuillApiType::ScreenBrightness{7});
  EXPECT_EQ(static_cast<int>(session->GetScreenBrightness()), 7);
  // One byte more than the 320 x 240 x 2 = 153600 bytes of a frame.
  std::vector<uint8_t> tooLarge(153601);
  // The release function does nothing because the vector owns the bytes; it must live as long as
  // the block.
  const auto block = ZqWrappedDataBlock::Create(tooLarge.data(), tooLarge.size(), [] {});
  try {
    session->WriteCompleteScreenFrame(*block);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Screen frame exceeds maximum frame size");
  }
  // The size is checked before anything is sent, so the card has received no part of the frame.
  EXPECT_TRUE(card.LastScreenFrame().empty());
  session->StartEventThread([](QuillApiType::ButtonIndex, QuillApiType::ButtonState) {},
                            [](QuillApiType::PowerEvent, int32_t) {}, [](QuillApiType::LogEntry) {});
  // The device goes while the event thread is running, which is the harder case for the closing of
  // the session at the end.
  device->Unplug();
  try {
    session->GetStatus();
    FAIL();
  } catch (const std::runtime_error& e) {
    // Only the part naming the failed operation is checked; the error after it is left open.
    EXPECT_NE(std::string(e.what()).find("ZqHalApiWrapper::GetStatus() const, zqhal error: "), std::string::npos)
        << e.what();
  }
  // Closing has to end the event thread although its device no longer answers.
  EXPECT_NO_THROW(session.reset());
}

TEST(ZqQuillbackApiDiscovery, FollowsTheMainCardAndIgnoresOtherDevices) {
  ZqSimulatedCardOnBus rig;
  // A controller card with another product id. It is attached before the discovery starts and
  // stays on the bus, so it could be reported at any point of the test.
  ZqSimulatedControllerCard other(0x0C01);
  rig.bus.Attach(std::make_shared<ZqSimulatedControllerCardUsbDevice>(other));
  ZqTestEvents events;
  std::mutex mutex;
  std::vector<ZqQuillbackApi> kept;
  int removed = 0;
  ZqQuillbackApiDiscovery discovery(
      [&](ZqQuillbackApi api) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          kept.push_back(std::move(api));
        }
        // Notified after the lock is released, since the waiting condition takes the same mutex.
        events.Notify();
      },
      [&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++removed;
        }
        events.Notify();
      });
  rig.Attach();
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return kept.size() == 1;
  }));
  EXPECT_EQ(kept[0].GetVersion().usbProductId, 0x0C02);
  try {
    // Larchet's id, 2510077, is refused on this card, and one such id is enough to refuse the
    // whole list although Plumet is in it.
    kept[0].WriteDefaultData({QuillApiType::CardId::Id::Plumet, QuillApiType::CardId::Id::Larchet});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WriteDefaultData :: Invalid AMC card ID: 2510077");
  }
  try {
    CreateLarchetApi();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No Larchet CMC USB device found");
  }
  rig.Detach();
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one removal is expected, for the main card; the other card gives none.
    return removed == 1;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  // Drops the kept sessions while the discovery still exists. Left to the end of the test, they
  // would go after it, as they were declared before it.
  kept.clear();
}

TEST(FendralDisplayDevice, ConvertsPixelsToRgb565HighByteFirst) {
  const uint8_t red[] = {255, 255, 0, 0x12};
  const uint8_t green[] = {255, 0, 0xFC, 0x34};
  const uint8_t blue[] = {255, 0, 0, 0x56};
  uint8_t out[8] = {};
  ZqConvertToRgb565BigEndian(red, green, blue, out, 4);
  // Worked through: 0x12 keeps 0x10 and gives 0x1000, 0x34 gives 0x01A0 and 0x56 gives 0x000A,
  // together 0x11AA, so the bytes are 0x11 and 0xAA.
  const uint16_t last = static_cast<uint16_t>(((0x12 & 0xF8) << 8) | ((0x34 & 0xFC) << 3) | (0x56 >> 3));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xF8, 0x00, 0x07, 0xE0, uint8_t(last >> 8), uint8_t(last & 0xFF)}));
  EXPECT_EQ(FendralBuzzerController::MapPattern(Fendral::BuzzerPattern{1}, FendralBuzzerController::BuzzerStrength{1}),
            Fendral::BuzzerPattern{41});
  // Strength 0 has no pattern to map to, so silence has to be decided before the mapping, as the
  // controller does when it plays nothing at that strength.
  EXPECT_THROW(
      FendralBuzzerController::MapPattern(Fendral::BuzzerPattern{0}, FendralBuzzerController::BuzzerStrength{0}),
      std::runtime_error);
}

// Every red and green pair with varied blue, and every count from 0 to 100 from an odd start (the
// vector kernel's blocks and the pixels after the last one): each kernel gives the formula's bytes.
TEST(FendralDisplayDevice, ConvertsEveryColourAndCountAlikeWithEachKernel) {
  // 65536 pixels hold each pair of red and green once. The 37 more leave an odd count, so the
  // pixels do not end on a block's edge.
  constexpr size_t kCount = 65536 + 37;
  std::vector<uint8_t> red(kCount), green(kCount), blue(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    red[i] = static_cast<uint8_t>(i);
    green[i] = static_cast<uint8_t>(i >> 8);
    // 37 is odd, so within each run of 256 pixels the blue takes each of its 256 values once.
    blue[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
  }
  std::vector<uint8_t> expected(2 * kCount);
  for (size_t i = 0; i < kCount; ++i) {
    // The plain formula, one pixel at a time, serves as the reference for the kernels.
    const uint16_t value = static_cast<uint16_t>(((red[i] & 0xF8) << 8) | ((green[i] & 0xFC) << 3) | (blue[i] >> 3));
    expected[2 * i] = static_cast<uint8_t>(value >> 8);
    expected[2 * i + 1] = static_cast<uint8_t>(value & 0xFF);
  }
  const CpuFeatures portable;
  // With AVX-512 switched off, a machine that has it runs the narrower kernel too. On a machine
  // without it this set equals the detected one and is simply run twice.
  CpuFeatures narrower = DetectCpuFeatures();
  narrower.avx512bw = false;
  for (const CpuFeatures& features : {portable, narrower, DetectCpuFeatures()}) {
    SCOPED_TRACE(features.avx512bw ? "AVX-512" : (features.avx2 ? "AVX2" : "portable"));
    // Lives for one round of the loop, so the features are restored before the next set is tried.
    const ZqScopedCpuFeaturesOverride scoped(features);
    // One byte more than the pixels need, filled with 0xA5, so that a write past the end shows.
    std::vector<uint8_t> out(2 * kCount + 1, 0xA5);
    ZqConvertToRgb565BigEndian(red.data(), green.data(), blue.data(), out.data(), kCount);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xA5) << "a byte past the frame";
    // Count 0 belongs to the range: nothing may be written then, and both spare bytes keep their
    // 0xA5.
    for (size_t count = 0; count <= 100; ++count) {
      SCOPED_TRACE(count);
      std::vector<uint8_t> part(2 * count + 2, 0xA5);
      // Starting at pixel 3 puts the input at an odd offset. The same pixels begin at byte 6 of
      // the reference, two bytes for each one skipped.
      ZqConvertToRgb565BigEndian(red.data() + 3, green.data() + 3, blue.data() + 3, part.data(), count);
      EXPECT_TRUE(std::equal(expected.begin() + 6, expected.begin() + 6 + 2 * count, part.begin()));
      EXPECT_EQ(part[2 * count], 0xA5) << "a byte past the pixels";
      EXPECT_EQ(part[2 * count + 1], 0xA5) << "a byte past the pixels";
    }
  }
}

}  // namespace

namespace {

// The frame the card received, decoded by Pillow, equals our decode; the screen's quantised
// picture as a golden PNG passes pngcheck and ImageMagick finds no pixel of difference.
TEST_F(FendralHardwareControllerTest, ACapturedFrameDecodesAlikeInPillowAndMatchesTheGolden) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("compare");
  Connect();
  OnQueue([](ZqDisplayDevice& display) { display.TriggerRedraw(); });
  ASSERT_TRUE(events.WaitFor([&] { return screen->Renders() == 1; }));
  // The render count can rise before the frame has been sent. Once this function has run, the
  // redraw's work is over and the card has the frame.
  OnQueue([](ZqDisplayDevice&) {});
  const std::vector<uint8_t> frame = rig.card.LastScreenFrame();
  ASSERT_EQ(frame.size(), 153600u);

  ZqTestTempFolder folder;
  const auto write = [](const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // Built from a range and not from a C string, so zero bytes in the frame are kept.
    ZqTestTempFolder::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  };
  write(folder / "frame.rgb565", frame);
  auto picture = std::make_unique<ZqScreenFrame<Fendral>>();
  ZqRecordingScreen::Draw(*picture);
  write(folder / "golden.planar", Quantised(*picture));
  const std::string script = std::string(ZQ_TEST_DATA_DIR) + "/quillback/rgb565_frame_to_png.py";
  // The first argument tells the script how to read its input: packed 16-bit pixels from the card,
  // or separate colour planes from the picture.
  for (const auto& [kind, source, target] :
       {std::tuple{"frame", "frame.rgb565", "frame.png"}, std::tuple{"planar", "golden.planar", "golden.png"}}) {
    const auto result =
        zqtest::Run("/usr/bin/python3 " + script + " " + kind + " 320 240 " +
                    zqtest::Quoted((folder / source).string()) + " " + zqtest::Quoted((folder / target).string()));
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  const std::string pillowPng = ZqTestTempFolder::ReadFile(folder / "frame.png");
  const ZqImg::DynamicImage decoded =
      ZqDisplayDevice::LoadPng(reinterpret_cast<const uint8_t*>(pillowPng.data()), pillowPng.size());
  ASSERT_EQ(decoded.dimensions.width, 320u);
  const std::vector<uint8_t> ours = DecodeRgb565BigEndian(frame);
  // Our decode holds exactly three planes. The loaded PNG may hold more, so only the first three
  // are compared.
  const size_t plane = ours.size() / 3;
  EXPECT_TRUE(std::equal(ours.begin(), ours.end(), decoded.pixels.begin())) << "the first three planes agree";
  EXPECT_GE(decoded.pixels.size(), 3 * plane);

  const auto check = zqtest::Run("pngcheck " + zqtest::Quoted((folder / "golden.png").string()));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The metric counts the pixels that differ, and "null:" discards the difference picture.
  const auto difference = zqtest::Run("compare -metric AE " + zqtest::Quoted((folder / "frame.png").string()) + " " +
                                      zqtest::Quoted((folder / "golden.png").string()) + " null:");
  EXPECT_EQ(difference.exitCode, 0) << difference.output;
  // Only the leading digit is checked, as more text may follow the count.
  EXPECT_EQ(difference.output.substr(0, 1), "0") << difference.output;
}

}  // namespace

namespace {

TEST_F(FendralHardwareControllerTest, PowerAndLogEventsReachTheBatteryStatusAndTheSystemEvents) {
  Connect();
  std::mutex mutex;
  std::vector<int32_t> charges;
  // The callback refers to the mutex and the list above, so the connection is ended before they
  // go.
  ZqConnection connection = controller->ConnectToBatteryStatusChanged([&](BatteryStatus status) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      charges.push_back(status.chargePercent.chargeValue);
    }
    events.Notify();
  });
  std::vector<uint8_t> page = rig.card.GetRecord(3, 2);
  // The first byte of this record is the charge in percent. It is changed before the event is
  // raised, because the event carries no charge and makes the controller read the record again.
  page[0] = 55;
  rig.card.SetRecord(3, 2, page);
  rig.card.RaisePower(0, 0);  // event 1: nothing to read
  // The raw event counts from 0 as the buttons do, so 4 is the card's event 5.
  rig.card.RaisePower(4, 0);  // event 5: the battery changed
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !charges.empty();
  }));
  // A single entry shows that event 1, raised earlier, led to no report.
  EXPECT_EQ(charges, std::vector<int32_t>{55});
  EXPECT_EQ(controller->GetBatteryStatus()->chargePercent.chargeValue, 55);

  rig.card.RaiseLog(ZqSimulatedControllerCard::LogRecord(77, 9, 0, 0x03, 5));  // error and warning
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(unit.mutex);
    // The three records from connecting and this one.
    return unit.events.size() == 4;
  }));
  std::lock_guard<std::mutex> lock(unit.mutex);
  // With both flags set there is one event, and it has severity 3.
  EXPECT_EQ(unit.events.back().rfind("3 LogEntry :: [77]", 0), 0u) << unit.events.back();
  connection.Disconnect();
}

// Without a card SetupEvents gives up after 3 seconds and says so; a card that comes later
// clears the error.
TEST_F(FendralHardwareControllerTest, SetupWithoutACardRaisesTheConnectionErrorUntilOneArrives) {
  // Returns only after it has given up waiting, so the error can be checked right away.
  controller->SetupEvents(screen);
  EXPECT_FALSE(controller->IsConnected());
  {
    std::lock_guard<std::mutex> lock(unit.mutex);
    EXPECT_EQ(unit.errorsSet, std::vector<std::string>{"amc.usb.connection: AMC in a failed state"});
    EXPECT_TRUE(unit.errorsCleared.empty());
  }
  // The function is dropped and not kept: it would also fail the test if it ran later, when the
  // card arrives.
  controller->RunFunction([](ZqDisplayDevice&) { ADD_FAILURE() << "no display without a card"; });
  rig.Attach();
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(unit.mutex);
    // Waits for the connection's id to be the last entry, so the battery ids that come before it
    // are already in the list.
    return !unit.errorsCleared.empty() && unit.errorsCleared.back() == "amc.usb.connection";
  }));
  std::lock_guard<std::mutex> lock(unit.mutex);
  // The connection's first battery reading clears the battery errors before the connection
  // error goes.
  EXPECT_EQ(unit.errorsCleared, (std::vector<std::string>{
                                    "battery.internal.temperature.high", "battery.internal.temperature.low",
                                    "battery.internal.ConnectedToExternalPowerAndDischarging", "amc.usb.connection"}));
}

TEST(ZqHalCallbacks, ReportFailuresAsStatusesAndNeverThrow) {
  ZqSimulatedControllerCard card;
  ZqHalUserContext context;
  context.device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  // 0x80000000 is the status for a failure and 0 the one for success. A missing context must end
  // in a status, too.
  EXPECT_EQ(Usb::usb_claim_interface_handler(0, nullptr), 0x80000000u) << "no user data";
  // The table given to the library must point to the very handler tested below.
  EXPECT_EQ(GetLibZqHalCallbackFunctions().verify_sha256_checksum, &Update::update_verify_sha256_checksum_handler);

  const std::string data = "abc";
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const auto bytes = reinterpret_cast<const uint8_t*>(data.data());
  EXPECT_EQ(Update::update_verify_sha256_checksum_handler(bytes, 3, digest.c_str(), nullptr), 0u);
  std::string wrong = digest;
  // Changes the first digit from b to c, and one wrong digit must be enough to fail.
  wrong[0] = 'c';
  EXPECT_EQ(Update::update_verify_sha256_checksum_handler(bytes, 3, wrong.c_str(), nullptr), 0x80000000u);

  const std::string json = R"({"name": "amc", "image": {"force": true, "size": 2.5}})";
  void* document = nullptr;
  ASSERT_EQ(
      Update::update_get_parsed_json_handler(json.data(), static_cast<uint32_t>(json.size()), &document, &context), 0u);
  // Points into the parsed document. It adds no document of its own, as the count of 1 further
  // down shows.
  void* image = nullptr;
  ASSERT_EQ(Update::update_get_kvl_from_json_handler(document, "image", &image, &context), 0u);
  bool force = false;
  double size = 0;
  EXPECT_EQ(Update::update_get_bool_from_json_handler(image, "force", &force, &context), 0u);
  EXPECT_EQ(Update::update_get_double_from_json_handler(image, "size", &size, &context), 0u);
  EXPECT_TRUE(force);
  EXPECT_EQ(size, 2.5);
  // The text comes as a pointer and a length, so it is read with the length and no terminator is
  // assumed.
  const char* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Update::update_get_string_from_json_handler(document, "name", &text, &length, &context), 0u);
  EXPECT_EQ(std::string(text, length), "amc");
  // "name" is a string, so asking for it as a nested object is a failure, not an empty result.
  EXPECT_EQ(Update::update_get_kvl_from_json_handler(document, "name", &image, &context), 0x80000000u);
  // An array at the top level is refused, and the refused text leaves no document behind in the
  // context.
  EXPECT_EQ(Update::update_get_parsed_json_handler("[1]", 3, &document, &context), 0x80000000u);
  // An address that the context does not know: freeing it reports success and leaves the real
  // document in place.
  int other = 0;
  EXPECT_EQ(Update::update_free_json_handler(&other, &context), 0u);
  EXPECT_EQ(context.documents.size(), 1u);
  // Freed by the address that the context holds, because the variable above was also passed to the
  // refused parse.
  EXPECT_EQ(Update::update_free_json_handler(context.documents.front().get(), &context), 0u);
  EXPECT_TRUE(context.documents.empty());
}

}  // namespace

namespace {

// Operations that take several transfers each (a frame is a control write and a bulk phase, a
// version read a control read) run from two threads at once without mixing their transfers.
TEST(ZqHalApiWrapper, OperationsFromSeveralThreadsDoNotInterleave) {
  ZqSimulatedControllerCard card;
  ZqHalApiWrapper session(std::make_shared<ZqSimulatedControllerCardUsbDevice>(card));
  // Both writers send the same bytes, so the last frame is known whichever of them finishes last.
  std::vector<uint8_t> frame(153600, 0x3C);
  const auto block = ZqWrappedDataBlock::Create(frame.data(), frame.size(), [] {});
  std::atomic<int> failures{0};
  const auto writer = [&] {
    for (int i = 0; i < 20; ++i) {
      try {
        session.WriteCompleteScreenFrame(*block);
      } catch (const std::exception&) {
        // Counted inside the thread, as an exception leaving a thread's function would end the
        // whole process.
        ++failures;
      }
    }
  };
  const auto reader = [&] {
    for (int i = 0; i < 20; ++i) {
      try {
        if (session.GetVersion().usbProductId != 0x0C02) ++failures;
        // The remainder keeps the level within 0 to 15: the 20 rounds go up to 15 and then through
        // 0 to 3.
        session.SetScreenBrightness(QuillApiType::ScreenBrightness{static_cast<uint8_t>(i % 16)});
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread first(writer);
  std::thread second(reader);
  // The writer runs twice, so frames compete with each other as well as with the version reads.
  std::thread third(writer);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(failures, 0);
  // Mixed transfers would leave a frame that is short or holds foreign bytes, even where no call
  // has failed.
  EXPECT_EQ(card.LastScreenFrame(), frame);
}

}  // namespace

namespace {

// The display device on its own, its work run on the calling thread.
struct InlineDisplay {
  ZqSimulatedControllerCard card;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device =
      std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
  ZqQuillbackApi api{device};
  // Runs the work at once on the calling thread, so its effects can be checked on the next line
  // without waiting.
  std::shared_ptr<FendralWorkGate> gate = std::make_shared<FendralWorkGate>([](std::function<void()> work) { work(); });
  FendralBuzzerController::Binding buzzer;
  FendralDisplayDevice display{api, gate, buzzer};
};

TEST(FendralDisplayDevice, MapsCardButtonsAndBrightnessAndRefusesWhatItCannotMap) {
  InlineDisplay rig;
  // Index 6 cannot be mapped, as shown below, yet nothing is thrown here: without a screen the
  // event never gets as far as the mapping.
  rig.display.HandleButtonEvent(QuillApiType::ButtonIndex{6}, QuillApiType::ButtonState{2});  // only logged
  ZqTestEvents events;
  auto screen = std::make_shared<ZqRecordingScreen>(events);
  rig.display.SetScreenController(screen);
  // The card counts its buttons from 1 here, so 5 becomes the screen's button 4.
  rig.display.HandleButtonEvent(QuillApiType::ButtonIndex{5}, QuillApiType::ButtonState{2});
  EXPECT_EQ(screen->Buttons(), (std::vector<std::pair<int, ZqHardwareEvent>>{{4, ZqHardwareEvent::Press}}));
  // An index above the range, one below it, and a good index with an unknown state.
  const std::pair<int, int> refused[] = {{6, 2}, {0, 1}, {1, 3}};
  const char* texts[] = {"Unsupported AMC button index: 6", "Unsupported AMC button index: 0",
                         "Unsupported AMC button state: 3"};
  for (size_t i = 0; i < 3; ++i) {
    try {
      rig.display.HandleButtonEvent(QuillApiType::ButtonIndex(refused[i].first),
                                    QuillApiType::ButtonState(refused[i].second));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << texts[i];
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), texts[i]);
    }
  }
  // The limit lies between 7 and 8: levels 1 to 7 read as Dim and 8 to 15 as Full, although the
  // display itself writes only 0, 1 and 15.
  const std::pair<uint8_t, ZqDisplayDevice::Brightness> levels[] = {{0, ZqDisplayDevice::Brightness::Off},
                                                                    {1, ZqDisplayDevice::Brightness::Dim},
                                                                    {7, ZqDisplayDevice::Brightness::Dim},
                                                                    {8, ZqDisplayDevice::Brightness::Full},
                                                                    {15, ZqDisplayDevice::Brightness::Full}};
  for (const auto& [level, brightness] : levels) {
    rig.api.SetScreenBrightness(QuillApiType::ScreenBrightness{level});
    EXPECT_EQ(rig.display.GetBrightness(), brightness) << int(level);
  }
  try {
    // A value that none of the switch's cases takes must throw and not be sent to the card as some
    // level.
    rig.display.SetBrightness(ZqDisplayDevice::Brightness{3});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DisplayDeviceBrightnessToQuillback: Unhandled case in switch");
  }
  EXPECT_EQ(rig.display.GetWidth(), 320u);
  EXPECT_EQ(rig.display.GetHeight(), 240u);
  EXPECT_TRUE(rig.display.SupportsBrightness());
}

// A screen that sets one white pixel per frame, at x = the frame's number, on row 0.
class OnePixelScreen : public ZqEmbeddedScreenController<Fendral> {
 public:
  explicit OnePixelScreen(bool covers) : covers_(covers) {}
  void Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()>, std::function<void()>) override {}
  void HandleEvent(ZqDisplayDevice&, Fendral::Button, ZqHardwareEvent) override {}
  void RenderFrame(ZqScreenFrame<Fendral>& frame, ZqDisplayDevice&) override {
    constexpr size_t kPlane = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight;
    // The channels lie in separate planes of 320 x 240 values, so the first frame sets the values
    // 0, 76800 and 153600. The rest is left as it was handed over, which makes old pixels visible.
    for (size_t channel = 0; channel < 3; ++channel) frame.pixels[channel * kPlane + frames_] = 255;
    ++frames_;
  }
  // What the screen claims, not what it draws: it sets one pixel either way, so the claim alone
  // decides whether the old picture is cleared.
  bool CoversWholeFrame() const override { return covers_; }

 private:
  bool covers_;
  size_t frames_ = 0;
};

TEST(FendralDisplayDevice, ClearsEachFrameToBlackUnlessTheScreenCoversItWhole) {
  for (const bool covers : {false, true}) {
    InlineDisplay rig;
    rig.display.SetScreenController(std::make_shared<OnePixelScreen>(covers));
    // The work runs inline, so each call draws and sends a frame at once and the two do not merge
    // as they do on the controller's queue.
    rig.display.TriggerRedraw();
    rig.display.TriggerRedraw();
    const std::vector<uint8_t> frame = rig.card.LastScreenFrame();
    ASSERT_EQ(frame.size(), FendralDisplayDevice::kFrameBytes);
    // The second frame's pixel is at x = 1, which is bytes 2 and 3, and white is 0xFFFF.
    EXPECT_EQ(frame[2], 0xFF) << "the second frame's pixel";
    EXPECT_EQ(frame[3], 0xFF);
    EXPECT_EQ(frame[0], covers ? 0xFF : 0x00) << "the first frame's pixel, kept only over a covering screen";
    // Apart from the first two pixels the frame must be black in both cases.
    EXPECT_EQ(std::count(frame.begin() + 4, frame.end(), 0), std::ptrdiff_t(frame.size() - 4));
  }
}

}  // namespace

#include "handheld/ZqScreenTestSupport.h"

namespace {

// A twelve-row menu under the navigation controller, through the Fendral display device on the
// simulated card: the 226 frame the card receives shows the menu's golden at the display's
// precision.
TEST(FendralScreenFrames, AMenuReachesTheCardAsItsQuantisedGolden) {
  ZqScreenSprites sprites;
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  RecordedUnit unit;
  std::shared_ptr<FendralHardwareController> controller = unit.MakeController();
  auto menu = std::make_shared<ZqCountingMenu<Fendral>>(12);
  auto navigation = std::make_shared<NavigationController<Fendral>>(menu);
  rig.Attach();
  controller->SetupEvents(navigation);
  ASSERT_TRUE(controller->IsConnected());
  // The test asks for no redraw: the first frame has to follow from setting the screen up.
  ASSERT_TRUE(events.WaitFor([&] { return rig.card.LastScreenFrame().size() == FendralDisplayDevice::kFrameBytes; }));
  std::atomic<bool> ran{false};
  // Runs after the work queued before it, so the frame read next is a finished one.
  controller->RunFunction([&](ZqDisplayDevice&) { ran = true; });
  ASSERT_TRUE(events.WaitFor([&] { return ran.load(); }));
  const std::vector<uint8_t> shown = DecodeRgb565BigEndian(rig.card.LastScreenFrame());

  const std::string bytes = ZqTestTempFolder::ReadFile(GoldenPath("menu_fendral_first"));
  const ZqImg::DynamicImage golden =
      ZqDisplayDevice::LoadPng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto picture = std::make_unique<ZqScreenFrame<Fendral>>();
  // Checked before the copy, which would otherwise read past a smaller golden. A larger one is
  // fine, as only the picture's own planes are taken.
  ASSERT_GE(golden.pixels.size(), picture->pixels.size());
  std::copy_n(golden.pixels.begin(), picture->pixels.size(), picture->pixels.begin());
  // The golden is stored at full precision and has to lose the same low bits as the frame on the
  // card.
  const std::vector<uint8_t> expected = Quantised(*picture);
  ASSERT_EQ(shown.size(), expected.size());
  EXPECT_TRUE(shown == expected) << "the card shows the menu's golden";
  // The menu's rows are built once, however many frames have been drawn.
  EXPECT_EQ(menu->populations, 1);
}

}  // namespace
