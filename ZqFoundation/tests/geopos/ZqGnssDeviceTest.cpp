/*
 * Runs a device, and the position stream built on it, against a fake service whose runs and errors
 * are scripted in advance. Arming the device enables the JSON stream and hands over the block
 * callback; streaming then plays the scripted runs until one ends with an error that is not
 * retried, or until a cancel. The tests judge the outcome by the returned text, the blocks seen
 * and the fake's call counters. Runs and queued errors have to be in place before the call that
 * consumes them.
 */
#include <zqf/geopos/ZqGnssDevice.h>

#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "ZqFakeGnssIoService.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zq_gnss_device_test {

namespace {

namespace errc = boost::system::errc;

boost::system::error_code Code(errc::errc_t value) { return errc::make_error_code(value); }

const boost::system::error_code kEof = boost::asio::error::eof;

// A device over a fake service that the test keeps a pointer to.
struct Rig {
  // Not owned: the device holds the service, so this pointer is valid for as long as the device
  // lives.
  ZqFakeGnssIoService* service = nullptr;
  std::unique_ptr<ZqGnssDevice> device;

  Rig() {
    auto owned = std::make_unique<ZqFakeGnssIoService>();
    // Taken before the move, after which `owned` is null.
    service = owned.get();
    device = std::make_unique<ZqGnssDevice>(std::move(owned), true);
  }
};

// The marker sits at index 2, where the callbacks below read it back to tell the blocks apart and
// check their order.
std::vector<uint8_t> Bytes(uint8_t marker) { return {1, 2, marker, 0}; }

TEST(ZqGnssDeviceTest, CancelBeforeStreamingMakesStreamingReturnAtOnce) {
  Rig rig;
  rig.device->CancelStream();
  // An empty text means the stream ended by a cancel; other endings return "Connection error: "
  // and a message.
  EXPECT_EQ(rig.device->StreamUpdates(), "");
  EXPECT_EQ(rig.service->disables, 1) << "a cancelled stream still sends the disable command";
  EXPECT_EQ(rig.device->StreamUpdates(), "") << "cancelling is final";
}

TEST(ZqGnssDeviceTest, StreamingWithoutArmedReadsReportsAnEmptyError) {
  Rig rig;
  // Without InitStreamUpdates the fake has no callback, so its run returns at once and its error
  // code is still the default one, whose message is expected here. That code does not lead to a
  // reconnect.
  EXPECT_EQ(rig.device->StreamUpdates(), "Connection error: " + boost::system::error_code().message());
  EXPECT_EQ(rig.service->connects, 0);
}

TEST(ZqGnssDeviceTest, EndOfStreamEndsTheStreamWithItsMessage) {
  Rig rig;
  // A run lists its blocks, the error that ends it, and whether it waits for a stop instead.
  rig.service->runs.push_back({{Bytes(1), Bytes(2)}, kEof, false});
  std::vector<uint8_t> seen;
  // The fake calls this from inside RunIoService, before the run reports its error, so both blocks
  // are in `seen` when StreamUpdates returns.
  rig.device->InitStreamUpdates(
      [&](std::shared_ptr<const ZqDataBlock> block) { seen.push_back(static_cast<const uint8_t*>(block->Data())[2]); });
  EXPECT_EQ(rig.device->StreamUpdates(), "Connection error: " + kEof.message());
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(rig.service->connects, 0) << "end of stream is not retried";
}

TEST(ZqGnssDeviceTest, ResetOrBrokenPipeWhileReadingReconnectsAndStreamsOn) {
  for (const auto error : {errc::connection_reset, errc::broken_pipe}) {
    SCOPED_TRACE(Code(error).message());
    Rig rig;
    rig.service->runs.push_back({{Bytes(1)}, Code(error), false});
    rig.service->runs.push_back({{Bytes(2)}, Code(error), false});
    // End of stream is not retried, so this third run is what ends the loop.
    rig.service->runs.push_back({{Bytes(3)}, kEof, false});
    std::vector<uint8_t> seen;
    rig.device->InitStreamUpdates([&](std::shared_ptr<const ZqDataBlock> block) {
      seen.push_back(static_cast<const uint8_t*>(block->Data())[2]);
    });
    EXPECT_EQ(rig.device->StreamUpdates(), "Connection error: " + kEof.message());
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3})) << "blocks keep arriving through the same callback";
    // Two failed runs give two reconnects. Each one enables the stream and arms the reads again,
    // and with the first arming that makes three of both; the fake drops its callback when a run
    // ends, so without re-arming the later blocks would not arrive.
    EXPECT_EQ(rig.service->connects, 2);
    EXPECT_EQ(rig.service->enables, 3);
    EXPECT_EQ(rig.service->triggers, 3);
  }
}

TEST(ZqGnssDeviceTest, AFailingReconnectPropagates) {
  Rig rig;
  rig.service->runs.push_back({{}, Code(errc::connection_reset), false});
  // The fake's Connect throws before it clears the stored error, so the reset is still reported
  // when the second stream starts. By then no connect error is queued: a reconnect succeeds, finds
  // no runs left, and the stream ends with the empty error.
  rig.service->connectErrors.push_back(Code(errc::connection_refused));
  rig.device->InitStreamUpdates([](std::shared_ptr<const ZqDataBlock>) {});
  EXPECT_EQ(ZqErrorText<boost::system::system_error>([&] { rig.device->StreamUpdates(); }),
            "connect: " + Code(errc::connection_refused).message());
  // The device is no longer streaming: another stream is accepted.
  EXPECT_EQ(rig.device->StreamUpdates(), "Connection error: " + boost::system::error_code().message());
}

TEST(ZqGnssDeviceTest, SendErrorsAreRetriedOnceAfterAReconnectOnlyForResetAndBrokenPipe) {
  struct Case {
    std::vector<boost::system::error_code> errors;
    std::string thrown;  // empty: enabled
    int connects;
    int enables;
  };
  // Each enable takes one queued error. A reset followed by a reset means the first attempt fails,
  // one reconnect follows, and the second attempt's error reaches the caller: 1 connect, 2
  // enables. Permission denied is thrown at once, without a reconnect, yet it is logged once like
  // the retried errors.
  const std::vector<Case> cases = {
      {{}, "", 0, 1},
      {{Code(errc::connection_reset)}, "", 1, 2},
      {{Code(errc::broken_pipe)}, "", 1, 2},
      {{Code(errc::connection_reset), Code(errc::connection_reset)},
       "send: " + Code(errc::connection_reset).message(),
       1,
       2},
      {{Code(errc::broken_pipe), Code(errc::connection_reset)},
       "send: " + Code(errc::connection_reset).message(),
       1,
       2},
      {{Code(errc::permission_denied)}, "send: " + Code(errc::permission_denied).message(), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thrown);
    ZqLogCapture log;
    // A fresh device and log per case keep the counters and the logged lines from adding up across
    // cases.
    Rig rig;
    rig.service->enableErrors.assign(c.errors.begin(), c.errors.end());
    EXPECT_EQ(ZqErrorText<boost::system::system_error>(
                  [&] { rig.device->InitStreamUpdates([](std::shared_ptr<const ZqDataBlock>) {}); }, ""),
              c.thrown);
    EXPECT_EQ(rig.service->connects, c.connects);
    EXPECT_EQ(rig.service->enables, c.enables);
    // The error of the retry is the caller's, not logged.
    EXPECT_EQ(log.Count("Boost system error on socket.send(): "), c.errors.empty() ? 0u : 1u);
  }
}

TEST(ZqGnssDeviceTest, ASecondStreamIsRefusedWhileOneRuns) {
  Rig rig;
  // This run delivers nothing and blocks until StopIoService, which keeps the first stream running
  // as long as the test needs.
  rig.service->runs.push_back({{}, {}, true});
  rig.device->InitStreamUpdates([](std::shared_ptr<const ZqDataBlock>) {});
  // The async policy matters: a deferred task would not start until get(), and the wait below
  // would never end.
  auto streaming = std::async(std::launch::async, [&] { return rig.device->StreamUpdates(); });
  // Makes sure the first stream is inside the service; otherwise the call below could become the
  // running stream itself.
  rig.service->WaitUntilWaitingForStop();
  EXPECT_EQ(ZqThrownText([&] { rig.device->StreamUpdates(); }),
            "runtime_error: ZqGnssDevice::StreamUpdates(...) Already mRunning");
  rig.device->CancelStream();
  EXPECT_EQ(streaming.get(), "") << "the running stream was left untouched and ends on the cancel";
  EXPECT_EQ(rig.service->disables, 1);
}

TEST(ZqGnssDeviceTest, ExceptionsOfTheServiceLeaveTheDeviceIdle) {
  Rig rig;
  rig.service->runs.push_back({{Bytes(1)}, {}, false});
  // The fake releases its mutex before calling back, so the exception leaves it unlocked and later
  // calls on it do not hang.
  rig.device->InitStreamUpdates([](std::shared_ptr<const ZqDataBlock>) { throw std::runtime_error("consumer"); });
  EXPECT_EQ(ZqThrownText([&] { rig.device->StreamUpdates(); }), "runtime_error: consumer");
  rig.device->CancelStream();  // returns: nothing streams any more
  EXPECT_EQ(rig.device->StreamUpdates(), "");
}

TEST(ZqPositionStreamTest, DeliversEveryBlockWithItsArrivalTime) {
  auto owned = std::make_unique<ZqFakeGnssIoService>();
  ZqFakeGnssIoService* service = owned.get();
  // A heading packet without a valid time is stamped all the same.
  service->runs.push_back({{{1, 1, 0}, Bytes(7)}, kEof, false});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(std::move(owned), false));
  EXPECT_EQ(stream.StreamFormat(), "GNSS_1_0");
  std::vector<std::pair<ZqTimestamp, std::shared_ptr<const ZqDataBlock>>> seen;
  // Times taken before and after reading bracket the arrival times. The checks refuse only a
  // strictly wrong order, so equal readings of a coarse clock pass.
  const ZqTimestamp before = ZqTimestamp::Now();
  stream.ConnectToPositionBlockReady(
      [&](ZqTimestamp time, std::shared_ptr<const ZqDataBlock> block) { seen.emplace_back(time, block); });
  EXPECT_EQ(service->enables, 1);
  // The stream turns the text the device returns into an exception and puts its own prefix before
  // it.
  EXPECT_EQ(ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); }),
            "Failed connection to ZqGnssDevice, reason: Connection error: " + kEof.message());
  const ZqTimestamp after = ZqTimestamp::Now();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [time, block] : seen) {
    EXPECT_FALSE(time < before);
    EXPECT_FALSE(after < time);
  }
  EXPECT_FALSE(seen[1].first < seen[0].first);
  EXPECT_EQ(seen[1].second->Size(), 4u);
}

TEST(ZqPositionStreamTest, StopEndsReadingQuietly) {
  auto owned = std::make_unique<ZqFakeGnssIoService>();
  ZqFakeGnssIoService* service = owned.get();
  service->runs.push_back({{Bytes(1)}, {}, true});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(std::move(owned), false));
  int blocks = 0;
  stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock>) { ++blocks; });
  // The exception text is gathered inside the thread, since an exception leaving a thread function
  // would end the whole process.
  std::thread reader([&] { EXPECT_EQ(ZqErrorText([&] { stream.ReadPositionBlocks(); }), kZqNoException); });
  // The fake delivers its blocks before it starts waiting, so the one block has been counted by
  // the time this returns.
  service->WaitUntilWaitingForStop();
  stream.StopPositionBlocks();
  // Joining first also makes the plain `blocks` counter safe to read here, as the reader thread
  // wrote it.
  reader.join();
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(service->disables, 1);
}

}  // namespace

}  // namespace zq_gnss_device_test
