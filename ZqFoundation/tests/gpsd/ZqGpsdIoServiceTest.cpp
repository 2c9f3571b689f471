/*
 * Runs ZqGpsdIoService against the scripted ZqFakeGpsd on loopback, from the version check in its
 * constructor to the end of a stream. A test pushes its scripts before the client connects,
 * because a connection takes the next script when it is accepted. The messages pass through the
 * service and its driver into ZqGnssDevice and ZqPositionStream, whose slot is called while
 * ReadPositionBlocks blocks. Failures are compared as text: constructor errors come out directly,
 * a lost connection as ZqGnssDeviceConnectivityError with its reason, and a failed reconnect as a
 * plain system_error.
 */
#include <zqf/gpsd/ZqGpsdIoService.h>

#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdLineFramer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include "ZqFakeGpsd.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A complete three-dimensional report with its line end. relN 0.3 and relE 0.4 make a baseline of
// length 0.5 for the u-blox driver. The report must end in a brace and \r\n, the three characters
// that the 64 KiB test cuts off.
const std::string kTpv =
    "{\"class\":\"TPV\",\"device\":\"/dev/pts/1\",\"mode\":3,\"time\":\"2026-12-19T12:35:14.000Z\","
    "\"lat\":48.117366667,\"lon\":11.5168,\"altMSL\":549.4,\"epx\":3.5,\"epy\":4.5,\"epv\":48.3,"
    "\"relN\":0.3,\"relE\":0.4,\"relD\":0.0}\r\n";

std::string Version(int major, int minor) {
  return "{\"class\":\"VERSION\",\"release\":\"3.22\",\"proto_major\":" + std::to_string(major) +
         ",\"proto_minor\":" + std::to_string(minor) + "}\r\n";
}

// The system picks a new port for each fake, so the options are built from the fake that the test
// will connect to.
ZqGpsdIoService::Options OptionsFor(const ZqFakeGpsd& gpsd) {
  ZqGpsdIoService::Options options;
  options.host = "127.0.0.1";
  options.service = gpsd.Port();
  options.firstLineTimeout = std::chrono::milliseconds(2000);
  return options;
}

// The blocks a position stream delivered, in order.
class Collected {
 public:
  // Locked because the slot may run on a reader thread and not on the test's own.
  void Add(std::shared_ptr<const ZqDataBlock> block) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPackets.emplace_back(block);
  }
  // Returns a copy, so the caller can walk through it without the lock. Types relies on this and
  // takes no lock itself: the mutex is not recursive, and Packets locks it.
  std::vector<ZqGnssPacketGen1> Packets() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPackets;
  }
  std::vector<int> Types() {
    std::vector<int> types;
    for (const ZqGnssPacketGen1& packet : Packets()) types.push_back(packet.GetPacketType());
    return types;
  }

 private:
  std::mutex mMutex;
  std::vector<ZqGnssPacketGen1> mPackets;
};

// Streams from the fake until it ends the connection; the reason ReadPositionBlocks gave.
std::string StreamToTheEnd(ZqFakeGpsd& gpsd, std::unique_ptr<ZqGpsdDriver> driver, Collected& collected) {
  ZqPositionStream stream(
      std::make_unique<ZqGnssDevice>(std::make_unique<ZqGpsdIoService>(std::move(driver), OptionsFor(gpsd)), false));
  stream.ConnectToPositionBlockReady(
      [&](ZqTimestamp, std::shared_ptr<const ZqDataBlock> block) { collected.Add(std::move(block)); });
  // Blocks the calling thread until the connection ends, so the script has to end it, as Close
  // does; with Hold and no Release this would not return.
  return ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); });
}

const std::string kEndOfFile = "Failed connection to ZqGnssDevice, reason: Connection error: " +
                               boost::system::error_code(boost::asio::error::eof).message();

TEST(ZqGpsdIoServiceTest, AcceptsProtocolVersions314And315Only) {
  struct Case {
    int major;
    int minor;
    std::string error;
  };
  const std::vector<Case> cases = {
      {3, 14, ""},
      {3, 15, ""},
      {3, 13, "runtime_error: GPSD protocol version is not the expected 3.14 or 3.15, but 3.13. Backing out!"},
      {3, 16, "runtime_error: GPSD protocol version is not the expected 3.14 or 3.15, but 3.16. Backing out!"},
      {4, 14, "runtime_error: GPSD protocol version is not the expected 3.14 or 3.15, but 4.14. Backing out!"},
  };
  for (const Case& c : cases) {
    ZqFakeGpsd gpsd;
    // The script does not wait for the enable command, since the constructor alone is under test:
    // it reads the greeting and either throws or leaves a service behind.
    gpsd.Push({Version(c.major, c.minor), false, {}, ZqFakeGpsd::End::Close});
    std::unique_ptr<ZqGpsdIoService> service;
    EXPECT_EQ(ZqThrownText(
                  [&] {
                    service =
                        std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd));
                  },
                  ""),
              c.error);
    // When the constructor throws, the assignment is not reached and service stays null.
    if (service) {
      EXPECT_EQ(service->StreamFormat(), "GNSS_1_0");
    }
  }
}

TEST(ZqGpsdIoServiceTest, RefusesAMissingDaemonAndAFirstLineThatIsNotJson) {
  ZqGpsdIoService::Options options;
  options.host = "127.0.0.1";
  {
    ZqFakeGpsd gpsd;  // a port that was open and is closed again
    // The port string outlives the fake, whose destructor closes the listener at the end of this
    // block, so the connect below finds nobody listening.
    options.service = gpsd.Port();
  }
  EXPECT_EQ(ZqErrorText<boost::system::system_error>(
                [&] { ZqGpsdIoService(std::make_unique<ZqGpsdMTK3301Driver>(), options); }, ""),
            "connect: " + boost::system::errc::make_error_code(boost::system::errc::connection_refused).message());
  ZqFakeGpsd gpsd;
  gpsd.Push({"GPSD 2.x says hello\r\n", false, {}, ZqFakeGpsd::End::Close});
  // Any exception will do here; its text is not pinned.
  EXPECT_NE(ZqThrownText([&] { ZqGpsdIoService(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)); }),
            kZqNothingThrown);
}

TEST(ZqGpsdIoServiceTest, WaitsForTheFirstLineNoLongerThanItsTimeOut) {
  ZqFakeGpsd gpsd;
  // An empty greeting sends no bytes at all, so the client is connected but gets no line. Hold
  // matters: with Close the read would meet the end of file before the time-out.
  gpsd.Push({"", false, {}, ZqFakeGpsd::End::Hold});
  ZqGpsdIoService::Options options = OptionsFor(gpsd);
  options.firstLineTimeout = std::chrono::milliseconds(300);
  EXPECT_EQ(ZqErrorText<boost::system::system_error>(
                [&] { ZqGpsdIoService(std::make_unique<ZqGpsdMTK3301Driver>(), options); }, ""),
            "read_until: " + boost::system::errc::make_error_code(boost::system::errc::timed_out).message());
  gpsd.Release();
}

TEST(ZqGpsdIoServiceTest, SendsTheWatchCommandsWithoutLineEnds) {
  ZqFakeGpsd gpsd;
  gpsd.Push({kGpsdVersion314, true, {}, ZqFakeGpsd::End::Hold});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(
      std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)), false));
  stream.ConnectToPositionBlockReady([](ZqTimestamp, std::shared_ptr<const ZqDataBlock>) {});
  std::thread reader([&] { stream.ReadPositionBlocks(); });
  // The index 0 is valid by now: the fake adds the connection's entry before it sends the
  // greeting, and the constructor has already read that greeting. The entry stays empty until the
  // whole command is in, then gets its text in one step under the lock.
  ASSERT_TRUE(ZqWaitUntil([&] { return gpsd.Received().at(0).size() == 34; }));
  stream.StopPositionBlocks();
  reader.join();
  EXPECT_EQ(gpsd.Received().at(0), "?WATCH={\"enable\":true,\"json\":true}");
  // The fake records at most 34 bytes of a connection and discards what follows, so the disable
  // command is checked by its length and not as received.
  EXPECT_EQ(std::string(ZqGpsdIoService::kDisableCommand).size(), 23u);
  gpsd.Release();
}

TEST(ZqGpsdIoServiceTest, DeliversMessagesWhateverTheirSegments) {
  const std::string sky =
      "{\"class\":\"SKY\",\"satellites\":[{\"PRN\":4,\"el\":45,\"az\":90,\"ss\":40,\"used\":true}]}\r\n";
  ZqFakeGpsd gpsd;
  // Two messages in one segment, then one message in three.
  gpsd.Push({kGpsdVersion314,
             true,
             {kTpv + sky, kTpv.substr(0, 10), kTpv.substr(10, 50), kTpv.substr(60)},
             ZqFakeGpsd::End::Close});
  Collected collected;
  EXPECT_EQ(StreamToTheEnd(gpsd, std::make_unique<ZqGpsdMTK3301Driver>(), collected), kEndOfFile);
  // The first chunk gives 0 and 2. The pieces with bytes 0 to 9, 10 to 59 and the rest join into
  // the last 0, so the packet at index 2 is the one put together from three sends.
  EXPECT_EQ(collected.Types(), (std::vector<int>{0, 2, 0}));
  const auto position = collected.Packets().at(2).GetPositionPacket();
  // Compared exactly: the decimal text of the report must become the same double as the literal
  // here, with no loss on the way through the packet.
  EXPECT_EQ(double{position.latitude}, 48.117366667);
  EXPECT_EQ(double{position.altitude}, 549.4);
}

TEST(ZqGpsdIoServiceTest, TheUbloxDriverAddsAHeadingToEachPosition) {
  ZqFakeGpsd gpsd;
  gpsd.Push({kGpsdVersion314, true, {kTpv}, ZqFakeGpsd::End::Close});
  Collected collected;
  EXPECT_EQ(StreamToTheEnd(gpsd, std::make_unique<ZqGpsdUbloxF9PDriver>(), collected), kEndOfFile);
  EXPECT_EQ(collected.Types(), (std::vector<int>{0, 1}));
}

TEST(ZqGpsdIoServiceTest, SkipsLinesThatAreNotJsonAndExceptionsOfTheConsumer) {
  ZqLogCapture log;
  ZqFakeGpsd gpsd;
  // The text [1,2] is valid JSON but an array, so it is skipped just like the plain text. Three
  // reports remain for the slot.
  gpsd.Push({kGpsdVersion314, true, {kTpv, "this is not JSON\r\n", "[1,2]\r\n", kTpv, kTpv}, ZqFakeGpsd::End::Close});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(
      std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)), false));
  int delivered = 0;
  stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock>) {
    // The count goes up before the throw, so the failed second block is included in the 3 expected
    // below.
    if (++delivered == 2) throw std::runtime_error("consumer failed");
  });
  EXPECT_EQ(ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); }),
            kEndOfFile);
  EXPECT_EQ(delivered, 3) << "the stream went on after each fault";
  EXPECT_EQ(log.Count("Skipped a message that is not a JSON object"), 2u);
  EXPECT_EQ(log.Count("Message:this is not JSON"), 1u);
  EXPECT_EQ(log.Count("Exception of the block callback: consumer failed"), 1u);
}

TEST(ZqGpsdIoServiceTest, ALineLongerThan64KiBEndsTheConnectionWithAnError) {
  // A report padded to the longest line still goes through.
  std::string longest = kTpv.substr(0, kTpv.size() - 3);
  // With s bytes so far, s + (max - s - 1) blanks + 1 brace gives exactly the limit. JSON allows
  // blanks before the closing brace, so the report stays valid. The line end is added later and
  // does not count towards the limit.
  longest += std::string(ZqGpsdLineFramer::kMaxLineBytes - longest.size() - 1, ' ') + "}";
  ASSERT_EQ(longest.size(), ZqGpsdLineFramer::kMaxLineBytes);
  const std::string tooLong = "Failed connection to ZqGnssDevice, reason: Connection error: " +
                              boost::system::error_code(boost::asio::error::message_size).message();
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<int> types;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"longest line", {kTpv, longest + "\r\n", kTpv}, {0, 0, 0}, kEndOfFile},
      {"one byte more", {kTpv, longest + " \r\n", kTpv}, {0}, tooLong},
      // A peer that never ends its line: the connection goes once 64 KiB are held.
      {"no line end", {kTpv, std::string(200 * 1024, 'x')}, {0}, tooLong},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    ZqFakeGpsd gpsd;
    // The cases that are too long use Hold, so the fake does not close first: the end must then
    // come from the client, and the reason cannot be an end of file.
    gpsd.Push(
        {kGpsdVersion314, true, c.chunks, c.reason == kEndOfFile ? ZqFakeGpsd::End::Close : ZqFakeGpsd::End::Hold});
    ZqPositionStream stream(std::make_unique<ZqGnssDevice>(
        std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)), false));
    Collected collected;
    stream.ConnectToPositionBlockReady(
        [&](ZqTimestamp, std::shared_ptr<const ZqDataBlock> block) { collected.Add(std::move(block)); });
    std::promise<std::string> ended;
    // Reading on a second thread lets the test put a limit on the wait; the promise carries the
    // reason back.
    std::thread reader([&] {
      ended.set_value(
          ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); }));
    });
    auto reason = ended.get_future();
    // The guard only ends a test that would otherwise hang.
    const bool finished = reason.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) stream.StopPositionBlocks();
    // Joined before the checks, because a failing ASSERT returns from the test and destroying a
    // joinable std::thread terminates the program.
    reader.join();
    // A Hold script waits for this call. After a Close script the flag merely stays set, without
    // effect, as each case has its own fake.
    gpsd.Release();
    ASSERT_TRUE(finished) << c.name << ": the stream did not end";
    EXPECT_EQ(reason.get(), c.reason) << c.name;
    EXPECT_EQ(collected.Types(), c.types) << c.name;
    if (c.reason == tooLong) {
      EXPECT_EQ(log.Count("gpsd sent a line longer than 65536 bytes; dropped the connection"), 1u) << c.name;
    }
  }
}

TEST(ZqGpsdIoServiceTest, AFirstLineLongerThan64KiBIsRefused) {
  ZqFakeGpsd gpsd;
  // Leading blanks are allowed in JSON, so it is the length of 102400 blanks and more that is
  // refused, not the content.
  gpsd.Push({std::string(100 * 1024, ' ') + kGpsdVersion314, false, {}, ZqFakeGpsd::End::Close});
  EXPECT_EQ(ZqErrorText<boost::system::system_error>(
                [&] { ZqGpsdIoService(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)); }, ""),
            "read_until: " + boost::system::error_code(boost::asio::error::message_size).message());
}

TEST(ZqGpsdIoServiceTest, ReconnectsAfterAResetAndStreamsOnThroughTheSameSlot) {
  ZqLogCapture log;
  ZqFakeGpsd gpsd;
  gpsd.Push({kGpsdVersion314, true, {kTpv}, ZqFakeGpsd::End::Reset});
  // The second script serves the reconnect. A reset makes the client connect again, while the end
  // of file after these two reports ends the stream for good.
  gpsd.Push({kGpsdVersion314, true, {kTpv, kTpv}, ZqFakeGpsd::End::Close});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(
      std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(gpsd)), false));
  int blocks = 0;
  stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock>) {
    if (++blocks == 1) gpsd.Release();  // the first connection is reset once its position is read
  });
  EXPECT_EQ(ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); }),
            kEndOfFile);
  // One block before the reset and two after it reach the slot, which was connected just once.
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(gpsd.Connections(), 2);
  EXPECT_EQ(gpsd.Received().at(1), ZqGpsdIoService::kEnableCommand) << "the stream was enabled again";
  // Two connections ended, one by the reset and one by the close, which accounts for both errors.
  EXPECT_EQ(log.Count("ZqGnssDevice read error"), 2u);
}

TEST(ZqGpsdIoServiceTest, AResetWithNoDaemonToReconnectToEndsTheStreamWithTheConnectError) {
  // Held by pointer so that the slot can destroy the fake in the middle of the stream.
  auto gpsd = std::make_unique<ZqFakeGpsd>();
  gpsd->Push({kGpsdVersion314, true, {kTpv}, ZqFakeGpsd::End::Reset});
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(
      std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>(), OptionsFor(*gpsd)), false));
  stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock>) {
    // The destructor sets mQuit, which ends the script's wait and lets it go on to the reset. It
    // then joins the server thread and closes the listener, all before the slot returns. By the
    // time the client reads again the port is closed, so its reconnect is refused.
    gpsd.reset();  // the daemon resets the connection and goes away for good
  });
  // The failed reconnect surfaces with the text of the connect call itself, without the prefix
  // that a lost connection gets in the other tests.
  EXPECT_EQ(ZqErrorText<boost::system::system_error>([&] { stream.ReadPositionBlocks(); }),
            "connect: " + boost::system::errc::make_error_code(boost::system::errc::connection_refused).message());
}

}  // namespace
