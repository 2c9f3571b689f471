#pragma once

#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqThread;

// The serial face of a simulated controller card: the card end of a pseudo-terminal pair (raw,
// 115200 baud) whose other end's path a host opens as its serial port. The card decodes the
// byte-stuffed frames (checksum, sequence number, packet size), acknowledges write requests and
// their data packets, answers read requests in response packets of up to 1024 bytes, and ignores
// every request of a session until the authentication request carried the card's block. A frame
// that fails its checks, and a request the card refuses, get no answer: the host's port times
// out. The card executes a command before it sends the frame that ends the exchange, so a host
// call that returned has been executed.
//
// Serves on a thread of the Internal pool from construction until destruction.
class ZqSimulatedControllerCardSerialPort {
 public:
  // The card must outlive the port. Throws std::runtime_error when no pseudo-terminal can be made.
  explicit ZqSimulatedControllerCardSerialPort(ZqSimulatedControllerCard& card);
  ~ZqSimulatedControllerCardSerialPort();
  ZqSimulatedControllerCardSerialPort(const ZqSimulatedControllerCardSerialPort&) = delete;
  ZqSimulatedControllerCardSerialPort& operator=(const ZqSimulatedControllerCardSerialPort&) = delete;

  // The host's end, as a device path ("/dev/pts/N").
  const std::string& GetPath() const { return path_; }
  // The bytes that reached the card's end so far, read or still waiting to be read.
  size_t GetBytesSeen() const;
  // The bytes the card wrote.
  size_t GetBytesSent() const { return sent_.load(); }

  // One frame on the line, as its header says.
  struct Frame {
    bool fromHost = false;
    uint16_t sequence = 0;
    uint16_t packetSize = 0;
    size_t encodedSize = 0;  // with the delimiter
  };
  // The frames of both directions in the order they passed, the host's malformed ones included.
  std::vector<Frame> Frames() const;
  void ClearFrames();
  // Waits until at least `count` frames passed since the last ClearFrames; false after `guard`.
  bool WaitForFrames(size_t count, std::chrono::milliseconds guard) const;

 private:
  struct Exchange;
  void Serve();
  void HandleFrame(const std::vector<uint8_t>& frame);
  void Record(Frame frame);
  void Send(std::vector<uint8_t> frame, uint16_t sequence);
  // Response packets of up to 1024 bytes, sequences 1, 2, 3, ...
  void Answer(std::vector<uint8_t> reply);

  ZqSimulatedControllerCard& card_;
  int master_ = -1;
  int slave_ = -1;
  int wake_ = -1;
  std::string path_;
  std::atomic<size_t> received_{0};
  std::atomic<size_t> sent_{0};
  std::atomic<bool> quit_{false};
  std::unique_ptr<Exchange> exchange_;
  mutable std::mutex framesMutex_;
  mutable std::condition_variable framesChanged_;
  std::vector<Frame> frames_;
  std::unique_ptr<ZqThread> thread_;
};
