#pragma once

// The serving threads of a simulated network array on the array side of a ZqPrivateNetwork.
// Each Listen starts a thread that binds one receiving socket and answers every datagram it
// gets until Stop; an answer that throws is a test failure and the thread goes on. Listen and
// Stop may be called from any thread but the serving ones.

#include "support/ZqPrivateNetwork.h"

#include <zqf/network/socket/ZqUdpSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZqSimulatedNetPeer {
 public:
  // Answers one request from `from`:`fromPort`.
  using Answer = std::function<void(const uint8_t* request, size_t length, const std::string& from, int fromPort)>;
  // Called on the serving thread once the receiver is bound; binds any reply sockets the answer owns.
  using Open = std::function<Answer(ZqUdpSocket& receiver)>;

  explicit ZqSimulatedNetPeer(const ZqPrivateNetwork& network) : mNetwork(network) {}
  ~ZqSimulatedNetPeer() { Stop(); }
  ZqSimulatedNetPeer(const ZqSimulatedNetPeer&) = delete;
  ZqSimulatedNetPeer& operator=(const ZqSimulatedNetPeer&) = delete;

  // Binds the receiver to `address` on `port`, or to all addresses with broadcasts when
  // `address` is empty (broadcasts reach only such a socket); returns once it is bound.
  void Listen(const std::string& address, int port, Open open) {
    std::unique_lock<std::mutex> lock(mMutex);
    const size_t bound = mBound + 1;
    mThreads.emplace_back([this, address, port, open = std::move(open)] { Serve(address, port, open); });
    mChanged.wait(lock, [&] { return mBound == bound; });
  }

  // Cancels every receiver and joins the threads.
  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (ZqUdpSocket* socket : mReceivers) socket->Cancel();
      mStopping = true;
      threads.swap(mThreads);
    }
    for (std::thread& thread : threads) thread.join();
  }

  // A socket bound to `address` on `port`, for replies that must leave from that address.
  static std::unique_ptr<ZqUdpSocket> BindSender(const std::string& address, int port) {
    auto socket = std::make_unique<ZqUdpSocket>(false);
    socket->SetReuseAddress(true);
    socket->Bind(address, port);
    return socket;
  }

 private:
  void Serve(const std::string& address, int port, const Open& open) {
    mNetwork.EnterArraySide();
    ZqUdpSocket receiver(false);
    receiver.SetReuseAddress(true);
    if (address.empty()) {
      receiver.SetBroadcast(true);
      receiver.Bind(port);
    } else {
      receiver.Bind(address, port);
    }
    const Answer answer = open(receiver);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mReceivers.push_back(&receiver);
      ++mBound;
      if (mStopping) receiver.Cancel();
    }
    mChanged.notify_all();
    std::vector<uint8_t> buffer(65536);
    try {
      for (;;) {
        const size_t received = receiver.Receive(buffer.data(), buffer.size());
        const std::string from = receiver.GetRemoteAddress();
        const int fromPort = receiver.GetRemotePort();
        try {
          answer(buffer.data(), received, from, fromPort);
        } catch (const ZqUdpSocketCanceledException&) {
          throw;
        } catch (const std::exception& error) {
          ADD_FAILURE() << "simulated array could not answer: " << error.what();
        }
      }
    } catch (const ZqUdpSocketCanceledException&) {
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mReceivers.erase(std::find(mReceivers.begin(), mReceivers.end(), &receiver));
  }

  const ZqPrivateNetwork& mNetwork;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ZqUdpSocket*> mReceivers;
  std::vector<std::thread> mThreads;
  size_t mBound = 0;
  bool mStopping = false;
};
