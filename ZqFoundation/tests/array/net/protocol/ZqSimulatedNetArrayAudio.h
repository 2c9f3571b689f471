#pragma once

// The audio multicast of a simulated network array: datagrams of header type 0 (32-bit packet
// counter), 1 or 2 (64-bit array time at offset 4 or 6) whose samples follow ZqScriptedSample,
// sent from the array's address to the group and port. Packets are numbered from 0; a Faults
// plan leaves some out, sends some twice and swaps neighbours. Sends from the calling thread
// (on the array side of a ZqPrivateNetwork, after EnterArraySide, or on loopback).

#include <zqf/network/socket/ZqUdpSocket.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The sample of channel c at sample number n.
inline int16_t ZqScriptedSample(uint64_t n, int64_t c) {
  return static_cast<int16_t>(n * 5 + static_cast<uint64_t>(c) * 1000);
}

// One audio datagram whose first frame has sample number `firstSample`: the counter
// firstSample / samplesPerPacket for header type 0, the array time firstSample * periodNs for
// types 1 and 2.
inline std::vector<uint8_t> ZqAudioDatagram(int headerType, int64_t samplesPerPacket, int64_t channels,
                                            uint64_t firstSample, int64_t periodNs) {
  const size_t header = headerType == 0 ? 4 : 14;
  std::vector<uint8_t> bytes(header + static_cast<size_t>(samplesPerPacket * channels) * 2, 0xEE);
  auto put = [&](size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  if (headerType == 0) {
    put(0, firstSample / static_cast<uint64_t>(samplesPerPacket), 4);
  } else {
    put(headerType == 1 ? 4 : 6, firstSample * static_cast<uint64_t>(periodNs), 8);
  }
  for (int64_t f = 0; f < samplesPerPacket; ++f) {
    for (int64_t c = 0; c < channels; ++c) {
      const auto value = static_cast<uint16_t>(ZqScriptedSample(firstSample + static_cast<uint64_t>(f), c));
      put(header + static_cast<size_t>((f * channels + c) * 2), value, 2);
    }
  }
  return bytes;
}

class ZqSimulatedNetArrayAudio {
 public:
  struct Stream {
    int headerType = 2;
    int64_t samplesPerPacket = 64;
    int64_t channels = 64;
    int64_t periodNs = 20833;
    uint64_t firstSample = 0;  // of packet 0
  };
  struct Faults {
    std::set<uint64_t> dropped;          // packets never sent
    std::set<uint64_t> repeated;         // packets sent twice
    std::set<uint64_t> swappedWithNext;  // packet k goes after packet k + 1
  };

  // Binds a sender to `arrayAddress` (port 0) with multicast going out of that address.
  ZqSimulatedNetArrayAudio(const std::string& arrayAddress, std::string group, int port, Stream stream)
      : mGroup(std::move(group)), mPort(port), mStream(stream) {
    mSocket.SetReuseAddress(true);
    mSocket.Bind(arrayAddress, 0);
    mSocket.SetInterface(arrayAddress);
    mSocket.SetTimeoutSend(5000);
  }

  // The packet k as sent.
  std::vector<uint8_t> Packet(uint64_t k) const {
    return ZqAudioDatagram(mStream.headerType, mStream.samplesPerPacket, mStream.channels,
                           mStream.firstSample + k * static_cast<uint64_t>(mStream.samplesPerPacket), mStream.periodNs);
  }

  // The order in which packets [first, first + count) go out under `faults`.
  static std::vector<uint64_t> Order(uint64_t first, uint64_t count, const Faults& faults) {
    std::vector<uint64_t> order;
    for (uint64_t k = first; k < first + count; ++k) {
      if (faults.dropped.count(k) != 0) continue;
      order.push_back(k);
      if (faults.repeated.count(k) != 0) order.push_back(k);
    }
    for (uint64_t k : faults.swappedWithNext) {
      auto at = std::find(order.begin(), order.end(), k);
      if (at != order.end() && at + 1 != order.end()) std::iter_swap(at, at + 1);
    }
    return order;
  }

  void Send(uint64_t first, uint64_t count, const Faults& faults = {}) {
    for (uint64_t k : Order(first, count, faults)) {
      const auto bytes = Packet(k);
      mSocket.SendTo(bytes.data(), bytes.size(), mGroup, mPort);
    }
  }

  // Sends one prepared datagram (benchmarks prepare theirs up front).
  void SendBytes(const std::vector<uint8_t>& bytes) { mSocket.SendTo(bytes.data(), bytes.size(), mGroup, mPort); }

 private:
  ZqUdpSocket mSocket{false};
  std::string mGroup;
  int mPort;
  Stream mStream;
};
