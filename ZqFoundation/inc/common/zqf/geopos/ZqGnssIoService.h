#pragma once

#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;

namespace boost::system {
class error_code;
}

// The connection to a source of GNSS messages, driven by a ZqGnssDevice: the device enables the
// message stream, arms the reads and runs the service's I/O loop on its streaming thread.
// Implementations: the gpsd client ZqGpsdIoService (zqf/gpsd). Except StopIoService, the calls
// come from one thread at a time, never while RunIoService runs on another.
class ZqGnssIoService {
 public:
  using BlockCallback = std::function<void(std::shared_ptr<const ZqDataBlock>)>;

  // Closes the connection.
  virtual ~ZqGnssIoService() = default;

  // (Re)connects to the message source. Afterwards the service is ready to run again and
  // reports no stored error. Failures are exceptions (boost::system::system_error for the socket).
  virtual void Connect() = 0;
  // Asks the source to start sending messages; a broken connection fails with
  // boost::system::system_error.
  virtual void EnableJsonStream() = 0;
  // Arms the reading of messages: each message's packets reach `callback` as blocks, on the
  // thread that runs RunIoService.
  virtual void TriggerUpdates(BlockCallback callback) = 0;
  // Asks the source to stop sending; failures as for EnableJsonStream.
  virtual void DisableJsonStream() = 0;
  // Runs the I/O loop on the calling thread; returns when the reads have ended (after a read
  // error) or when StopIoService was called. Returns the number of handlers run.
  virtual std::size_t RunIoService() = 0;
  // Makes a running RunIoService return; any thread. A later run returns at once until the
  // next Connect.
  virtual void StopIoService() = 0;
  // The error of the read that ended the last run; no error when none occurred.
  virtual boost::system::error_code GetCodeOnError() const = 0;
  // The stream format name of the blocks ("GNSS_1_0").
  virtual std::string StreamFormat() const = 0;

 protected:
  ZqGnssIoService() = default;
};
