#pragma once

// The internal camera of a simulated generation-2 network array: it cuts a picture's frame
// payload into 1050-byte datagrams (26-byte header, 1024 payload bytes, little-endian, written
// here independently of the library's reader) and multicasts them from the array side of a
// ZqPrivateNetwork to a group address, picture after picture until stopped, paced in bursts. The static helpers
// build datagrams and frame payloads for tests without a network. All members may be used from
// any thread.

#include "support/ZqPrivateNetwork.h"

#include <zqf/network/socket/ZqUdpSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZqSimulatedNetArrayCamera {
 public:
  using Bytes = std::vector<uint8_t>;

  static constexpr std::size_t kDatagramLength = 1050;
  static constexpr std::size_t kPayloadCapacity = 1024;

  // The header fields of one datagram.
  struct Fragment {
    uint16_t packetVersion = 1;
    int64_t frameTimestamp = 0;
    uint32_t frameId = 0;
    uint32_t packetIndex = 0;
    uint16_t payloadLength = 0;
    uint8_t updateCounter = 0;
    uint8_t fragmentFlags = 0;
  };

  static Bytes Datagram(const Fragment& fragment, const uint8_t* payload = nullptr) {
    Bytes datagram(kDatagramLength, 0);
    const auto put = [&](std::size_t offset, std::size_t width, uint64_t value) {
      for (std::size_t i = 0; i < width; ++i) datagram[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(4, 2, fragment.packetVersion);
    put(6, 8, static_cast<uint64_t>(fragment.frameTimestamp));
    put(14, 4, fragment.frameId);
    put(18, 4, fragment.packetIndex);
    put(22, 2, fragment.payloadLength);
    datagram[24] = fragment.updateCounter;
    datagram[25] = fragment.fragmentFlags;
    if (payload != nullptr)
      std::memcpy(&datagram[26], payload, std::min<std::size_t>(fragment.payloadLength, kPayloadCapacity));
    return datagram;
  }

  // A version-1 frame payload: the scan, filler up to a multiple of `unit` bytes and the trailer
  // (validBytes, then the status byte). `extra` bytes of filler are added beyond the multiple.
  static Bytes FramePayload(const Bytes& scan, uint8_t statusByte, std::size_t validBytes, std::size_t unit = 1600,
                            std::size_t extra = 0) {
    std::size_t length = scan.size() + 4;
    if (unit > 0) length = (length + unit - 1) / unit * unit;
    length += extra;
    Bytes payload(length, 0x5A);
    std::copy(scan.begin(), scan.end(), payload.begin());
    payload[length - 4] = static_cast<uint8_t>(validBytes);
    payload[length - 3] = static_cast<uint8_t>(validBytes >> 8);
    payload[length - 2] = static_cast<uint8_t>(validBytes >> 16);
    payload[length - 1] = statusByte;
    return payload;
  }

  // The datagrams of one picture: full payloads but the last, more-fragments flags but on the last.
  static std::vector<Bytes> Fragments(const Bytes& framePayload, uint32_t frameId, int64_t timestamp,
                                      uint16_t packetVersion = 1) {
    std::vector<Bytes> datagrams;
    const std::size_t count = std::max<std::size_t>(2, (framePayload.size() + kPayloadCapacity - 1) / kPayloadCapacity);
    for (std::size_t index = 0; index < count; ++index) {
      Fragment fragment;
      fragment.packetVersion = packetVersion;
      fragment.frameTimestamp = timestamp;
      fragment.frameId = frameId;
      fragment.packetIndex = static_cast<uint32_t>(index);
      const std::size_t offset = std::min(index * kPayloadCapacity, framePayload.size());
      fragment.payloadLength = static_cast<uint16_t>(std::min(kPayloadCapacity, framePayload.size() - offset));
      fragment.fragmentFlags = index + 1 < count ? 0x80 : 0x00;
      datagrams.push_back(Datagram(fragment, framePayload.data() + offset));
    }
    return datagrams;
  }

  ZqSimulatedNetArrayCamera(const ZqPrivateNetwork& network, std::string arrayAddress, std::string group,
                            int port = 2053)
      : mNetwork(network), mArrayAddress(std::move(arrayAddress)), mGroup(std::move(group)), mPort(port) {}
  ~ZqSimulatedNetArrayCamera() { Stop(); }
  ZqSimulatedNetArrayCamera(const ZqSimulatedNetArrayCamera&) = delete;
  ZqSimulatedNetArrayCamera& operator=(const ZqSimulatedNetArrayCamera&) = delete;

  // Multicasts the picture again and again, frame ids counting up from firstFrameId and
  // timestamps by `intervalNanoseconds`, until Stop.
  void StartRepeating(Bytes framePayload, uint32_t firstFrameId, int64_t firstTimestamp, int64_t intervalNanoseconds) {
    mThread =
        std::thread([this, framePayload = std::move(framePayload), firstFrameId, firstTimestamp, intervalNanoseconds] {
          mNetwork.EnterArraySide();
          ZqUdpSocket sender(false);
          sender.SetReuseAddress(true);
          sender.Bind(mArrayAddress, 0);
          sender.SetInterface(mArrayAddress);
          for (uint32_t picture = 0; !mStopping; ++picture) {
            const auto datagrams = Fragments(framePayload, firstFrameId + picture,
                                             firstTimestamp + static_cast<int64_t>(picture) * intervalNanoseconds);
            for (std::size_t i = 0; i < datagrams.size() && !mStopping; ++i) {
              sender.SendTo(datagrams[i].data(), datagrams[i].size(), mGroup, mPort);
              // Paced like a camera, so that the receiver's socket buffer is not flooded.
              if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            ++mPicturesSent;
            std::this_thread::yield();
          }
        });
  }

  void Stop() {
    mStopping = true;
    if (mThread.joinable()) mThread.join();
  }

  std::size_t PicturesSent() const { return mPicturesSent; }

 private:
  const ZqPrivateNetwork& mNetwork;
  const std::string mArrayAddress;
  const std::string mGroup;
  const int mPort;
  std::atomic<bool> mStopping{false};
  std::atomic<std::size_t> mPicturesSent{0};
  std::thread mThread;
};
