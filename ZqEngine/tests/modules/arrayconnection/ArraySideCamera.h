#pragma once

#include "camera/network/ZqMJpegTestServer.h"
#include "support/ZqPrivateNetwork.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An array's Axis camera on the array side of a private network: serves the pictures in turn at
// 10.0.0.10:2053 (the network's array addresses must hold 10.0.0.10) as motion JPEG, about 20 a
// second, until it is unplugged.
class ArraySideCamera {
 public:
  ArraySideCamera(ZqPrivateNetwork& network, std::vector<std::string> frames) : mFrames(std::move(frames)) {
    mThread = std::thread([this, &network] {
      network.EnterArraySide();
      {
        ZqMJpegTestServer server(
            [this](ZqMJpegTestServer::Connection& peer) {
              if (!peer.Send(ZqMJpegTestServer::ResponseHeader())) return;
              for (std::size_t i = 0; peer.Send(ZqMJpegTestServer::Part(mFrames[i % mFrames.size()])); ++i) {
                if (!peer.Pause(std::chrono::milliseconds(50))) return;
              }
            },
            "10.0.0.10", 2053);
        std::unique_lock<std::mutex> lock(mMutex);
        mListening = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mUnplugged; });
      }  // the server stops: its connection and its port close
      std::lock_guard<std::mutex> lock(mMutex);
      mGone = true;
      mChanged.notify_all();
    });
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mListening; });
  }
  ~ArraySideCamera() {
    Unplug();
    mThread.join();
  }

  // Returns once the camera is gone.
  void Unplug() {
    std::unique_lock<std::mutex> lock(mMutex);
    mUnplugged = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return mGone; });
  }

 private:
  const std::vector<std::string> mFrames;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mListening = false;
  bool mUnplugged = false;
  bool mGone = false;
  std::thread mThread;
};
