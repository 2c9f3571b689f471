#pragma once

// The connection and the reading shared by the Axis and Mobotix motion-JPEG streams.

#include <zqf/camera/network/ZqMJpegPartReader.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;
class ZqTcpSocket;
class ZqTimestamp;

struct ZqMJpegVideoStreamCore {
  // The pause before a lost connection is made again, so that a camera that keeps closing its
  // connections is not asked again and again at once.
  static constexpr std::chrono::milliseconds kReconnectPause{2000};

  ZqMJpegVideoStreamCore(std::string host, int port, std::string request, std::string lengthHeader, std::string name);

  // Makes a new connection and sends the request; lets failures through. Throws
  // std::runtime_error "Stream already initiated" while set up.
  void Setup();
  // Clears the set-up flag, then cancels and closes the connection; a read pausing before it
  // connects again returns false. False when it was not set up.
  bool Teardown();
  // Cancels the current connection whatever the set-up flag says: a set-up waiting to connect
  // gives up, and a read waiting for bytes returns false.
  void CancelConnection();
  // Reads one picture from the current connection and hands it to `publish`: true. False when
  // no picture came within the receive time-out (the connection stays), when the connection
  // was cancelled, and when it was lost while set up: that is logged, and the next read makes
  // a new connection after kReconnectPause (a failure to connect then leaves the call, and the
  // read after it tries again after another pause).
  bool Read(const std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>& publish);

  const std::string host;
  const int port;
  const std::string request;
  const std::string name;  // "AxisMJpegVideoStream", for the log
  const ZqMJpegPartReader reader;
  std::atomic<bool> setUp{false};

 private:
  // A new connection with the request sent, made the current one before it connects (so that a
  // cancel reaches it).
  void Connect();
  // After a lost connection: waits the pause and connects again. False when a tear-down or a
  // cancel came first.
  bool ConnectAgain();

  std::mutex mMutex;  // the fields below: set-up, tear-down and cancels may meet a read
  std::condition_variable mWake;
  std::shared_ptr<ZqTcpSocket> mSocket;
  bool mLost = false;          // the current connection ended while set up
  unsigned long mCancels = 0;  // counts the cancels, which end a pause
};
