// The gpsd client against the real daemon: gpsfake (gpsd-clients) plays an NMEA log through
// gpsd on port 2947 of a private network's loopback, and the positions that reach the position
// stream must be the log's.
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdIoService.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqGpsfake.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Epoch {
  std::string time;  // hhmmss
  double latitudeMinutes;
  double longitudeMinutes;
  double altitude;
};

// 48 degrees north and 11 east, moving a little each second from 12:35:10 (or 12:36:10) on
// 2026-12-19.
std::vector<Epoch> Epochs(int minute = 35) {
  std::vector<Epoch> epochs;
  // Eight: enough for five three-dimensional fixes in one pass of gpsfake (a tenth of a second a
  // sentence), which plays the log again for a client that came late.
  for (int i = 0; i < 8; ++i) {
    char time[8];
    std::snprintf(time, sizeof(time), "12%02d%02d", minute, 10 + i);
    epochs.push_back({time, 7.038 + 0.001 * i + 0.1 * (minute - 35), 31.0 + 0.002 * i, 545.4 + i});
  }
  return epochs;
}

int64_t TimeOf(const Epoch& epoch) {
  const std::string iso =
      "2026-12-19T" + epoch.time.substr(0, 2) + ":" + epoch.time.substr(2, 2) + ":" + epoch.time.substr(4, 2) + "Z";
  return ZqTimestamp::FromIso8601String(iso).GetNanoSeconds();
}

std::string Log(const std::vector<Epoch>& epochs) {
  std::string log;
  for (const Epoch& epoch : epochs) {
    char gga[128];
    std::snprintf(gga, sizeof(gga), "GPGGA,%s.00,48%06.3f,N,011%06.3f,E,1,08,0.9,%.1f,M,46.9,M,,", epoch.time.c_str(),
                  epoch.latitudeMinutes, epoch.longitudeMinutes, epoch.altitude);
    char rmc[128];
    std::snprintf(rmc, sizeof(rmc), "GPRMC,%s.00,A,48%06.3f,N,011%06.3f,E,0.0,0.0,191226,,,", epoch.time.c_str(),
                  epoch.latitudeMinutes, epoch.longitudeMinutes);
    log += ZqNmeaSentence(gga) + ZqNmeaSentence(rmc) + ZqNmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  }
  return log;
}

// What one position stream read from gpsd while gpsfake played `epochs`: the positions and the
// reason the stream ended (empty when stopped after the log's last fix).
struct Session {
  std::vector<ZqGnssPacketGen1::PositionPacket> positions;
  std::string ending;
  bool lastFixArrived = false;
};

bool HasFixAt(const std::vector<ZqGnssPacketGen1::PositionPacket>& positions, int64_t time) {
  return std::any_of(positions.begin(), positions.end(),
                     [&](const ZqGnssPacketGen1::PositionPacket& position) { return int64_t{position.time} == time; });
}

// The three-dimensional fixes with a time (gpsd reports before an RMC sentence gave it the date).
int ThreeDimensionalFixes(const std::vector<ZqGnssPacketGen1::PositionPacket>& positions) {
  return static_cast<int>(std::count_if(
      positions.begin(), positions.end(),
      [](const ZqGnssPacketGen1::PositionPacket& position) { return position.fix == 2 && position.hasTime != 0; }));
}

// Plays the epochs through gpsfake and reads them with the client's default endpoint. With
// `untilGpsdEnds` the stream runs on after the log's last fix until gpsd has been ended
// (SIGTERM to gpsfake and its daemon).
// The files of one play in the test's folder: "<name>.nmea" the log, "<name>.txt" gpsfake's output.
std::string PlayName(const std::vector<Epoch>& epochs) { return "fix-" + epochs.front().time; }

Session Play(const ZqTestTempFolder& folder, const std::vector<Epoch>& epochs, bool untilGpsdEnds) {
  Session session;
  const std::string name = PlayName(epochs);
  ZqTestTempFolder::WriteFile(folder / (name + ".nmea"), Log(epochs));
  auto gpsfake = std::make_unique<ZqGpsfake>((folder / (name + ".nmea")).string(), (folder / (name + ".txt")).string());

  // The daemon takes a moment to listen on 2947.
  std::unique_ptr<ZqGpsdIoService> service;
  EXPECT_TRUE(ZqWaitUntil([&] {
    try {
      service = std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  })) << ZqTestTempFolder::ReadFile(folder / (name + ".txt"));
  if (!service) return session;
  ZqPositionStream stream(std::make_unique<ZqGnssDevice>(std::move(service), false));
  std::mutex mutex;
  stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock> block) {
    const ZqGnssPacketGen1 packet(block);
    std::lock_guard<std::mutex> lock(mutex);
    if (packet.GetPacketType() == ZqGnssPacketGen1::Position) session.positions.push_back(packet.GetPositionPacket());
  });
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    session.ending =
        ZqErrorText<ZqPositionStream::ZqGnssDeviceConnectivityError>([&] { stream.ReadPositionBlocks(); }, "");
    ended = true;
  });
  // gpsfake feeds its device from the moment gpsd has it, and what it feeds before a client
  // watches is lost: a client that comes late (a busy machine) misses the start of a pass. The log
  // comes again, so the stream waits for its last fix and five three-dimensional ones.
  const int64_t last = TimeOf(epochs.back());
  ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return HasFixAt(session.positions, last) && ThreeDimensionalFixes(session.positions) >= 5;
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    session.lastFixArrived = HasFixAt(session.positions, last);
  }
  if (untilGpsdEnds) {
    gpsfake.reset();
    EXPECT_TRUE(ZqWaitUntil([&] { return ended.load(); })) << "the stream went on without gpsd";
  }
  if (!ended) stream.StopPositionBlocks();
  reader.join();
  return session;
}

// Every fix of the session is the log's fix of the same time; returns the three-dimensional ones.
int ExpectTheLogsFixes(const Session& session, const std::vector<Epoch>& epochs) {
  std::map<int64_t, Epoch> byTime;
  for (const Epoch& epoch : epochs) byTime.emplace(TimeOf(epoch), epoch);
  int threeDimensional = 0;
  for (const ZqGnssPacketGen1::PositionPacket& position : session.positions) {
    // gpsd reports before its first fix, and before an RMC sentence gave it the date.
    if (position.fix == 0 || position.hasTime == 0) continue;
    // The packed field is copied: a reference to it would be misaligned.
    const auto epoch = byTime.find(int64_t{position.time});
    if (epoch == byTime.end()) {
      ADD_FAILURE() << "a fix at a time the log does not hold";
      continue;
    }
    EXPECT_NEAR(double{position.latitude}, 48 + epoch->second.latitudeMinutes / 60, 1e-9);
    EXPECT_NEAR(double{position.longitude}, 11 + epoch->second.longitudeMinutes / 60, 1e-9);
    if (position.fix == 2) {
      ++threeDimensional;
      EXPECT_NEAR(double{position.altitude}, epoch->second.altitude, 1e-6);
    }
  }
  return threeDimensional;
}

TEST(ZqGpsdGpsfakeTest, PositionsFromGpsdAreTheLogs) {
  ZQ_REQUIRE_TOOL("gpsfake");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqTestTempFolder folder;
    const Session session = Play(folder, Epochs(), false);
    EXPECT_TRUE(session.lastFixArrived) << "the last fix of the log did not arrive";
    EXPECT_GE(ExpectTheLogsFixes(session, Epochs()), 5) << "gpsd reported too few of the log's fixes";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqGpsdGpsfakeTest, AStreamEndsWhenGpsdGoesAndTheNextReadsTheRestartedDaemon) {
  ZQ_REQUIRE_TOOL("gpsfake");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqTestTempFolder folder;
    const Session first = Play(folder, Epochs(35), true);
    EXPECT_EQ(first.ending, "Failed connection to ZqGnssDevice, reason: Connection error: " +
                                boost::system::error_code(boost::asio::error::eof).message());
    EXPECT_GE(ExpectTheLogsFixes(first, Epochs(35)), 5);
    const Session second = Play(folder, Epochs(36), false);
    EXPECT_TRUE(second.lastFixArrived) << "gpsfake: "
                                       << ZqTestTempFolder::ReadFile(folder / (PlayName(Epochs(36)) + ".txt"));
    EXPECT_GE(ExpectTheLogsFixes(second, Epochs(36)), 5) << "the restarted daemon's fixes";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
