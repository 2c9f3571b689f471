/*
 * Stands in for the network socket of the audio streams: tests fill a queue of entries, and each
 * Receive takes the oldest one and turns it into a datagram or an exception. One mutex guards the
 * script, the waiting and cancelled flags and the data of the last datagram, and one condition
 * variable wakes both a waiting Receive and a waiting test. The set-up calls merely record their
 * arguments, apart from the buffer size, which is also limited to a cap.
 */
#pragma once

// A socket for the audio streams that serves scripted datagrams, failures, receive times and
// senders (by default the array kScriptedArrayAddress), and records how it was set up. When the
// script is empty, Receive waits for more (or a Cancel); with endWhenEmpty it ends like a
// cancelled socket. Any thread.

#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>

#include <zqf/network/socket/ZqUdpSocket.h>
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class ZqScriptedAudioSocket : public ZqNetArrayAudioSocket {
 public:
  static constexpr const char* kScriptedArrayAddress = "10.0.0.201";
  enum class Failure { None, Timeout, Error };
  struct Entry {
    std::vector<uint8_t> bytes;
    // Empty means that the datagram came without a receive time, which LastReceiveTime then
    // reports.
    std::optional<ZqTimestamp> receiveTime;
    Failure failure = Failure::None;
    std::string sender = kScriptedArrayAddress;
  };

  // With the default cap, whatever buffer size is asked for is granted.
  explicit ZqScriptedAudioSocket(bool endWhenEmpty = true, size_t bufferCap = SIZE_MAX)
      : mEndWhenEmpty(endWhenEmpty), mBufferCap(bufferCap) {}

  void Push(std::vector<uint8_t> bytes, std::optional<ZqTimestamp> receiveTime = ZqTimestamp(1),
            std::string sender = kScriptedArrayAddress) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.push_back({std::move(bytes), receiveTime, Failure::None, std::move(sender)});
    mChanged.notify_all();
  }
  void PushFailure(Failure failure) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScript.push_back({{}, std::nullopt, failure});
    mChanged.notify_all();
  }
  // Waits until the script is used up and a receive waits for more.
  void WaitUntilDrained() {
    std::unique_lock<std::mutex> lock(mMutex);
    // Both conditions are needed. The script is already empty while the last entry is being worked
    // on, and mWaiting is still set just after a Push. mWaiting is set only when endWhenEmpty is
    // false, so with true this would wait forever.
    mChanged.wait(lock, [&] { return mScript.empty() && mWaiting; });
  }

  size_t SetReceiveBufferSize(size_t bytes) override {
    std::lock_guard<std::mutex> lock(mMutex);
    triedBufferSizes.push_back(bytes);
    // Returning less than was asked for is how a caller learns of the limit.
    mBuffer = std::min(bytes, mBufferCap);
    return mBuffer;
  }
  size_t GetReceiveBufferSize() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBuffer;
  }
  void SetReuseAddress(bool enabled) override { reuse = enabled; }
  void SetTimeouts(int receive, int send) override {
    receiveTimeoutMs = receive;
    sendTimeoutMs = send;
  }
  void Bind(const std::string& address, int port) override {
    boundAddress = address;
    boundPort = port;
  }
  void JoinGroup(const std::string& group, const std::string& interfaceAddress) override {
    joinedGroup = group;
    joinedInterface = interfaceAddress;
  }
  void SetTimeStamping(bool enabled) override { timeStamping = enabled; }

  size_t Receive(void* buffer, size_t length) override {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mScript.empty() && !mEndWhenEmpty) {
      // Set and announced before the wait releases the mutex, so WaitUntilDrained sees the flag
      // together with the empty script.
      mWaiting = true;
      mChanged.notify_all();
      mChanged.wait(lock, [&] { return !mScript.empty() || mCancelled; });
      mWaiting = false;
    }
    // A cancel goes ahead of entries still in the script and is permanent, as nothing resets
    // mCancelled.
    if (mCancelled || mScript.empty()) throw ZqUdpSocketCanceledException();
    Entry entry = std::move(mScript.front());
    // Removed before the failure checks, so a scripted failure occurs once and the next Receive
    // gets the next entry.
    mScript.pop_front();
    if (entry.failure == Failure::Timeout) throw ZqUdpSocketTimeoutException();
    if (entry.failure == Failure::Error) throw std::runtime_error("ZqUdpSocket::Receive(): scripted failure");
    // A datagram longer than the buffer is cut off; a shorter one shows in the returned size.
    const size_t copied = std::min(length, entry.bytes.size());
    std::memcpy(buffer, entry.bytes.data(), copied);
    // Reached only by datagrams. After a timeout or error the time and sender of the previous
    // datagram remain.
    mLast = entry.receiveTime;
    mLastSender = entry.sender;
    return copied;
  }
  std::optional<ZqTimestamp> LastReceiveTime() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }
  std::string LastSender() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastSender;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancelled = true;
    mChanged.notify_all();
  }

  // Set-up as recorded; read after SetupStream returned.
  std::vector<size_t> triedBufferSizes;
  bool reuse = false;
  int receiveTimeoutMs = 0;
  int sendTimeoutMs = 0;
  std::string boundAddress;
  int boundPort = 0;
  std::string joinedGroup;
  std::string joinedInterface;
  bool timeStamping = false;

 private:
  // Mutable because the const getters lock it too.
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<Entry> mScript;
  bool mEndWhenEmpty;
  size_t mBufferCap;
  size_t mBuffer = 212992;
  bool mWaiting = false;
  bool mCancelled = false;
  std::optional<ZqTimestamp> mLast;
  std::string mLastSender;
};
