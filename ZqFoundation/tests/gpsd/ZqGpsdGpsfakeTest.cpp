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

#include "support/ZqPrivateNetwork.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string Sentence(const std::string& body) {
  unsigned checksum = 0;
  for (const char c : body) checksum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
  return "$" + body + tail;
}

// 48 degrees north and 11 east, moving a little each second, with the date 2026-12-19.
std::vector<Epoch> Epochs() {
  std::vector<Epoch> epochs;
  for (int i = 0; i < 15; ++i) {
    char time[8];
    std::snprintf(time, sizeof(time), "1235%02d", 10 + i);
    epochs.push_back({time, 7.038 + 0.001 * i, 31.0 + 0.002 * i, 545.4 + i});
  }
  return epochs;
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
    log += Sentence(gga) + Sentence(rmc) + Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  }
  return log;
}

// gpsfake in a process group of its own, ended with it.
class Gpsfake {
 public:
  Gpsfake(const std::string& log, const std::string& output) {
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      execlp("gpsfake", "gpsfake", "-1", "-q", "-c", "0.1", "-P", "2947", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(mPid, mPid);
  }
  ~Gpsfake() {
    kill(-mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }

 private:
  pid_t mPid = -1;
};

TEST(ZqGpsdGpsfakeTest, PositionsFromGpsdAreTheLogs) {
  if (!ZqReferenceToolWorks("gpsfake -h")) GTEST_SKIP() << "gpsfake is missing (Debian package gpsd-clients)";
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqTestTempFolder folder;
    const std::vector<Epoch> epochs = Epochs();
    ZqTestTempFolder::WriteFile(folder / "fix.nmea", Log(epochs));
    Gpsfake gpsfake((folder / "fix.nmea").string(), (folder / "gpsfake.txt").string());

    // The daemon takes a moment to listen on 2947; the client's default endpoint is the one used.
    std::unique_ptr<ZqGpsdIoService> service;
    ASSERT_TRUE(ZqWaitUntil([&] {
      try {
        service = std::make_unique<ZqGpsdIoService>(std::make_unique<ZqGpsdMTK3301Driver>());
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << ZqTestTempFolder::ReadFile(folder / "gpsfake.txt");
    ZqPositionStream stream(std::make_unique<ZqGnssDevice>(std::move(service), false));
    std::mutex mutex;
    std::vector<ZqGnssPacketGen1::PositionPacket> positions;
    stream.ConnectToPositionBlockReady([&](ZqTimestamp, std::shared_ptr<const ZqDataBlock> block) {
      const ZqGnssPacketGen1 packet(block);
      std::lock_guard<std::mutex> lock(mutex);
      if (packet.GetPacketType() == ZqGnssPacketGen1::Position) positions.push_back(packet.GetPositionPacket());
    });
    const ZqTimestamp last = ZqTimestamp::FromIso8601String("2026-12-19T12:35:24Z");
    std::thread reader([&] {
      try {
        stream.ReadPositionBlocks();
      } catch (const ZqPositionStream::ZqGnssDeviceConnectivityError&) {
        // gpsfake ends its daemon when the log is played.
      }
    });
    const bool all = ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !positions.empty() && positions.back().time == last.GetNanoSeconds();
    });
    stream.StopPositionBlocks();
    reader.join();
    EXPECT_TRUE(all) << "the last fix of the log did not arrive";

    std::map<int64_t, Epoch> byTime;
    for (const Epoch& epoch : epochs) {
      const std::string iso =
          "2026-12-19T" + epoch.time.substr(0, 2) + ":" + epoch.time.substr(2, 2) + ":" + epoch.time.substr(4, 2) + "Z";
      byTime.emplace(ZqTimestamp::FromIso8601String(iso).GetNanoSeconds(), epoch);
    }
    int threeDimensional = 0;
    for (const ZqGnssPacketGen1::PositionPacket& position : positions) {
      // gpsd reports before its first fix, and before an RMC sentence gave it the date.
      if (position.fix == 0 || position.hasTime == 0) continue;
      const auto epoch = byTime.find(position.time);
      ASSERT_NE(epoch, byTime.end()) << "a fix at a time the log does not hold";
      EXPECT_NEAR(double{position.latitude}, 48 + epoch->second.latitudeMinutes / 60, 1e-9);
      EXPECT_NEAR(double{position.longitude}, 11 + epoch->second.longitudeMinutes / 60, 1e-9);
      if (position.fix == 2) {
        ++threeDimensional;
        EXPECT_NEAR(double{position.altitude}, epoch->second.altitude, 1e-6);
      }
    }
    EXPECT_GE(threeDimensional, 5) << "gpsd reported too few of the log's fixes";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
