#pragma once

// The connection and the reading shared by the Axis and Mobotix motion-JPEG streams.

#include <zqf/camera/network/ZqMJpegPartReader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;
class ZqTcpSocket;
class ZqTimestamp;

struct ZqMJpegVideoStreamCore {
  ZqMJpegVideoStreamCore(std::string host, int port, std::string request, std::string lengthHeader, std::string name);

  // Makes a new connection and sends the request; lets failures through. Throws
  // std::runtime_error "Stream already initiated" while set up.
  void Setup();
  // Clears the set-up flag, then cancels and closes the connection. False when it was not set
  // up.
  bool Teardown();
  // Cancels the current connection whatever the set-up flag says: a set-up waiting to connect
  // gives up, and a read waiting for bytes returns false.
  void CancelConnection();
  // Reads one picture from the current connection and hands it to `publish`: true. False when
  // the connection closed, timed out or was cancelled; a connection lost while set up is
  // logged and released, so that the next set-up makes a new one.
  bool Read(const std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>& publish);

  const std::string host;
  const int port;
  const std::string request;
  const std::string name;  // "AxisMJpegVideoStream", for the log
  const ZqMJpegPartReader reader;
  std::atomic<bool> setUp{false};
  std::mutex socketMutex;  // the pointer only: set-up and tear-down may meet a read
  std::shared_ptr<ZqTcpSocket> socket;
};
