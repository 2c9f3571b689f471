#pragma once

// Lets simulated generation-2 arrays (ZqSimulatedNetArrayGen2, which answer only their own
// address) answer the requests sent to the broadcast address of a ZqPrivateNetwork, as arrays
// that listen on port 2051 of every address do: each broadcast datagram is handed to every array
// at its own address and each array's first reply goes back to the requester from that array's
// address. A filter may spoil replies on their way back. Its thread enters the array side; all
// members may be used from any thread but that one.

#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqSimulatedBroadcastRelay {
 public:
  // What becomes of one array's reply to a request: pass it on (true), or drop it (false); it
  // may change the reply.
  using ReplyFilter =
      std::function<bool(const std::string& array, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)>;

  ZqSimulatedBroadcastRelay(const ZqPrivateNetwork& network, std::vector<std::string> arrayAddresses)
      : mArrays(std::move(arrayAddresses)), mPeer(network) {}
  ~ZqSimulatedBroadcastRelay() { Stop(); }
  ZqSimulatedBroadcastRelay(const ZqSimulatedBroadcastRelay&) = delete;
  ZqSimulatedBroadcastRelay& operator=(const ZqSimulatedBroadcastRelay&) = delete;

  // Starts relaying; returns once the broadcast port is bound.
  void Start() {
    mPeer.Listen("", ZqArrayFlashPacket::kPort, [this](ZqUdpSocket&) {
      auto links = std::make_shared<std::vector<std::shared_ptr<ZqUdpSocket>>>();
      for (const std::string& array : mArrays) {
        std::shared_ptr<ZqUdpSocket> link = ZqSimulatedNetPeer::BindSender(array, 0);
        link->SetTimeoutRecieve(1000);
        links->push_back(std::move(link));
      }
      return [this, links](const uint8_t* request, size_t length, const std::string& from, int fromPort) {
        if (length < ZqArrayFlashPacket::kHeaderSize || std::memcmp(request, "ZQLf", 4) != 0) return;
        const std::vector<uint8_t> copy(request, request + length);
        for (size_t i = 0; i < links->size(); ++i) Relay(*(*links)[i], mArrays[i], copy, from, fromPort);
      };
    });
  }

  void Stop() { mPeer.Stop(); }

  void SetReplyFilter(ReplyFilter filter) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFilter = std::move(filter);
  }
  // Replies that came back from the arrays so far.
  size_t Replies() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReplies;
  }

 private:
  void Relay(ZqUdpSocket& link, const std::string& array, const std::vector<uint8_t>& request, const std::string& from,
             int fromPort) {
    link.SendTo(request.data(), request.size(), array, ZqArrayFlashPacket::kPort);
    std::vector<uint8_t> reply(request.size() + 1);
    try {
      reply.resize(link.Receive(reply.data(), reply.size()));
    } catch (const ZqUdpSocketTimeoutException&) {
      return;  // the array left it unanswered
    }
    ReplyFilter filter;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mReplies;
      filter = mFilter;
    }
    if (filter && !filter(array, request, reply)) return;
    link.SendTo(reply.data(), reply.size(), from, fromPort);
  }

  std::vector<std::string> mArrays;
  mutable std::mutex mMutex;
  ReplyFilter mFilter;
  size_t mReplies = 0;
  ZqSimulatedNetPeer mPeer;  // last: its thread stops before the state it relays with
};
