#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2FirmwareCensus.h>

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The register image of the arrays that are recovered by broadcast.
constexpr size_t kRegisterImageBytes = 256;
// A reply is never longer than a request of the largest block an array may have.
constexpr size_t kLongestReply = 65536;

// Request counters of the census, apart from those of the array records.
std::atomic<uint8_t> gCensusCounter{0};

}  // namespace

std::set<std::string> ZqListArraysAnsweringBroadcast(const std::string& broadcastAddress, uint8_t hostOctet, int rounds,
                                                     int quietMilliseconds) {
  using namespace ZqArrayFlashPacket;
  std::set<std::string> senders;
  const std::lock_guard<std::mutex> port(PortMutex());
  ZqUdpSocket socket(false);
  socket.SetBroadcast(true);
  socket.SetReuseAddress(true);
  socket.SetTimeoutRecieve(quietMilliseconds);
  socket.SetTimeoutSend(quietMilliseconds);
  socket.Bind(kPort);

  const std::vector<uint8_t> image(kRegisterImageBytes, 0);
  std::vector<uint8_t> reply(kLongestReply);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> request =
        ZqArrayRegisterPacket::BuildRequest(ZqArrayRegisterPacket::kRead, 0, 0, image.data(), image.size());
    const uint16_t identifier = Identifier(hostOctet, gCensusCounter.fetch_add(1));
    Write16(&request[6], identifier);
    try {
      socket.SendTo(request.data(), request.size(), broadcastAddress, kPort);
    } catch (const std::exception& error) {
      ZqPrintWarning("ZqListArraysAnsweringBroadcast could not send to %s: %s", broadcastAddress.c_str(), error.what());
      ZqMonotonicClock::SleepFor(std::chrono::milliseconds(quietMilliseconds));
      continue;
    }
    // A network that never falls quiet still ends the round.
    const auto roundEnd = std::chrono::steady_clock::now() + 4 * std::chrono::milliseconds(quietMilliseconds);
    try {
      while (std::chrono::steady_clock::now() < roundEnd) {
        const size_t received = socket.Receive(reply.data(), reply.size());
        // Our own broadcast comes back named "ZQLf"; only replies name an array.
        if (received >= kHeaderSize && std::memcmp(reply.data(), "ZQLF", 4) == 0 && Read16(&reply[6]) == identifier) {
          senders.insert(socket.GetRemoteAddress());
        }
      }
    } catch (const ZqUdpSocketTimeoutException&) {
    }
  }
  return senders;
}
