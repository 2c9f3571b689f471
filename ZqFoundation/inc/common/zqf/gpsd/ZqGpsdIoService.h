#pragma once

#include <zqf/geopos/ZqGnssIoService.h>

#include <chrono>
#include <memory>
#include <string>

class ZqGpsdDriver;

// The connection to gpsd on the local machine through its JSON protocol (versions 3.14 and
// 3.15), as the I/O service of a ZqGnssDevice. Each message gpsd sends (one JSON object and
// "\r\n") goes to the driver of the receiver model; each packet it makes becomes one block of
// the "GNSS_1_0" format. A line that is not a JSON object, and an exception thrown by the block
// callback, are logged and skipped: the stream goes on with the next line. A line longer than
// ZqGpsdLineFramer::kMaxLineBytes (64 KiB) ends the connection: the reads stop with the stored
// error boost::asio::error::message_size.
// Threads: reads, the driver and the block callback run on the thread in RunIoService;
// StopIoService from any thread; the other calls from one thread while no run is in progress.
class ZqGpsdIoService : public ZqGnssIoService {
 public:
  struct Options {
    std::string host = "localhost";
    std::string service = "2947";
    // How long Connect waits for gpsd's first line (its version message).
    std::chrono::milliseconds firstLineTimeout{5000};
  };

  // Takes the driver and connects at once; the errors of Connect fail the construction.
  explicit ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver);
  ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver, Options options);
  ~ZqGpsdIoService() override;
  ZqGpsdIoService(const ZqGpsdIoService&) = delete;
  ZqGpsdIoService& operator=(const ZqGpsdIoService&) = delete;

  // Closes the socket, connects to gpsd (bytes left from the previous connection are
  // dropped), waits for the version message and checks it. Throws boost::system::system_error
  // for the failed step (close, resolve, connect, the first line: its time-out gives
  // errc::timed_out, a first line longer than 64 KiB boost::asio::error::message_size), the
  // JSON parser's error for a first line that is not JSON, and std::runtime_error "GPSD
  // protocol version is not the expected 3.14 or 3.15, but <major>.<minor>. Backing out!" for
  // another protocol. Afterwards the service can run again with no stored error.
  void Connect() override;
  // Sends ?WATCH={"enable":true,"json":true} (no line end); boost::system::system_error on failure.
  void EnableJsonStream() override;
  void TriggerUpdates(BlockCallback callback) override;
  // Sends ?WATCH={"enable":false}; boost::system::system_error on failure.
  void DisableJsonStream() override;
  std::size_t RunIoService() override;
  void StopIoService() override;
  boost::system::error_code GetCodeOnError() const override;
  // "Unknown" until the first connection succeeded, then "GNSS_1_0".
  std::string StreamFormat() const override;

  // Arms the read of one message; when it has been handled the next read is armed. A read
  // error (gpsd closing the connection included) or a line that is too long is stored and
  // logged, and ends the reads.
  void AwaitNextUpdate(BlockCallback callback);

  static constexpr const char* kEnableCommand = "?WATCH={\"enable\":true,\"json\":true}";
  static constexpr const char* kDisableCommand = "?WATCH={\"enable\":false}";

 private:
  // Hands one line to the driver and its packets to the callback, then arms the next read.
  void HandleLine(const std::string& line, const BlockCallback& callback);

  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
