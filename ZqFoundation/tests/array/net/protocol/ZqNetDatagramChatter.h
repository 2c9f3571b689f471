#pragma once

// A host on the array side of a ZqPrivateNetwork that keeps sending one datagram to a port of
// the host's address, every `interval`, from its own address, until Stop or until it has sent
// `limit` of them: the traffic of another machine on the array network. Its thread enters the
// array side; all members may be used from any thread.

#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/network/socket/ZqUdpSocket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZqNetDatagramChatter {
 public:
  ZqNetDatagramChatter(const ZqPrivateNetwork& network, std::string fromAddress, int toPort,
                       std::vector<uint8_t> datagram, std::chrono::milliseconds interval, size_t limit)
      : mThread([this, &network, fromAddress = std::move(fromAddress), toPort, datagram = std::move(datagram), interval,
                 limit] {
          network.EnterArraySide();
          const auto socket = ZqSimulatedNetPeer::BindSender(fromAddress, 0);
          const std::string to = network.Options().hostAddress;
          std::unique_lock<std::mutex> lock(mMutex);
          while (!mStopping && mSent < limit) {
            lock.unlock();
            socket->SendTo(datagram.data(), datagram.size(), to, toPort);
            lock.lock();
            ++mSent;
            mChanged.notify_all();
            mChanged.wait_for(lock, interval, [&] { return mStopping; });
          }
        }) {}
  ~ZqNetDatagramChatter() { Stop(); }
  ZqNetDatagramChatter(const ZqNetDatagramChatter&) = delete;
  ZqNetDatagramChatter& operator=(const ZqNetDatagramChatter&) = delete;

  size_t Sent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
  }
  // Waits (guarded by 20 s) until `count` datagrams have gone out.
  bool WaitForSent(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mSent >= count; });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  bool mStopping = false;
  size_t mSent = 0;
  std::thread mThread;  // last: it starts once the state above exists
};

// What one exchange did while a chatter sent its datagram every 100 ms (at most 100 of them).
struct ZqChatteredExchange {
  int result = -1;
  std::chrono::steady_clock::duration elapsed{};
  size_t datagramsDuring = 0;  // sent while the exchange ran
};

// Runs `exchange` (returning its result code) while `fromAddress` sends `datagram` to the
// host's port 2051 every 100 ms; the chatter starts first and stops after the exchange.
template <typename Exchange>
ZqChatteredExchange ZqExchangeWhileChattering(const ZqPrivateNetwork& network, const std::string& fromAddress,
                                              std::vector<uint8_t> datagram, Exchange exchange) {
  ZqNetDatagramChatter chatter(network, fromAddress, 2051, std::move(datagram), std::chrono::milliseconds(100), 100);
  ZqChatteredExchange done;
  if (!chatter.WaitForSent(1)) return done;
  const size_t before = chatter.Sent();
  const auto start = std::chrono::steady_clock::now();
  done.result = exchange();
  done.elapsed = std::chrono::steady_clock::now() - start;
  done.datagramsDuring = chatter.Sent() - before;
  return done;
}
