/*
 * Connects to gpsd over TCP, checks its version greeting, and delivers later JSON lines as data
 * blocks to a callback. Connect reads the greeting synchronously; after that AwaitNextUpdate and
 * HandleLine keep each other going through the I/O context while RunIoService runs. A read failure
 * breaks that chain, so RunIoService returns and GetCodeOnError tells why. After a reconnect, the
 * stream must be enabled and TriggerUpdates called again.
 */
#include <zqf/gpsd/ZqGpsdIoService.h>

#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdLineFramer.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "zqf/gpsd/ZqInputStreamWiew.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The longest part of a skipped line that goes into the log.
constexpr std::size_t kLoggedLineBytes = 200;
// Bytes taken from the socket in one read.
constexpr std::size_t kReadBytes = 4096;

}  // namespace

struct ZqGpsdIoService::Impl {
  Options options;
  boost::asio::io_context io;
  // Declared after io because it is built from it, and so also destroyed before it.
  boost::asio::ip::tcp::socket socket{io};
  ZqGpsdLineFramer lines;
  // A member, not a local, because an asynchronous read writes into it after AwaitNextUpdate has
  // returned.
  std::array<char, kReadBytes> received{};
  // Counts the connections, so that a line handed on before a reconnect is dropped after it.
  uint64_t connection = 0;
  boost::system::error_code error;
  std::string format = "Unknown";
  std::unique_ptr<ZqGpsdDriver> driver;

  static ZqKeyValueList ParseLine(std::string_view line) {
    const std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(InputStreamWiew(line.begin(), line.end()), -1);
    return value->GetKeyValueList();
  }

  // Reads until a whole line is held, waiting at most the first-line time-out.
  std::string ReadFirstLine() {
    // Fixed once before the loop, so a peer that sends a few bytes at a time cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + options.firstLineTimeout;
    for (;;) {
      if (const auto line = lines.NextLine()) return std::string(*line);
      if (lines.Overflowed()) {
        throw boost::system::system_error(boost::asio::error::message_size, "read_until");
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so with 0.7 ms left this is 0 and counts as timed out.
      if (left.count() <= 0) {
        throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                                          "read_until");
      }
      pollfd wait{socket.native_handle(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) {
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                          "read_until");
      }
      // A poll that timed out or was interrupted by a signal goes round again, where the deadline
      // decides.
      if (ready <= 0) continue;
      boost::system::error_code code;
      const std::size_t count = socket.read_some(boost::asio::buffer(received), code);
      if (code) throw boost::system::system_error(code, "read_until");
      lines.Append(received.data(), count);
    }
  }

  // Throws boost::system::system_error on failure, which is what ZqGnssDevice catches for its
  // single retry.
  void Send(const char* command) { socket.send(boost::asio::buffer(command, std::strlen(command))); }
};

ZqGpsdIoService::ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver)
    : ZqGpsdIoService(std::move(driver), Options()) {}

ZqGpsdIoService::ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver, Options options)
    : mImpl(std::make_unique<Impl>()) {
  if (!driver) throw std::invalid_argument("ZqGpsdIoService needs a driver");
  mImpl->options = std::move(options);
  mImpl->driver = std::move(driver);
  // Construction therefore blocks, and it throws when gpsd cannot be reached, stays silent or
  // speaks another protocol version.
  Connect();
}

ZqGpsdIoService::~ZqGpsdIoService() {
  // The overload with an error code does not throw, as a destructor requires.
  boost::system::error_code ignored;
  mImpl->socket.close(ignored);
}

void ZqGpsdIoService::Connect() {
  Impl& impl = *mImpl;
  impl.socket.close();
  // A line begun on the previous connection would otherwise run into this one's first line.
  impl.lines.Clear();
  ++impl.connection;
  boost::asio::ip::tcp::resolver resolver(impl.io);
  boost::asio::connect(impl.socket, resolver.resolve(impl.options.host, impl.options.service));

  // Lines that arrived together with the greeting stay in the framer for AwaitNextUpdate.
  const ZqKeyValueList version = Impl::ParseLine(impl.ReadFirstLine());
  const long long major = version.Get("proto_major").GetInt();
  const long long minor = version.Get("proto_minor").GetInt();
  if (major != 3 || (minor != 14 && minor != 15)) {
    throw std::runtime_error("GPSD protocol version is not the expected 3.14 or 3.15, but " + std::to_string(major) +
                             "." + std::to_string(minor) + ". Backing out!");
  }
  impl.format = BlockSourceFormat::GeoPosition::GNSS_1_0.Text();
  // Cleared only after the greeting was accepted, so a failed attempt leaves the earlier error
  // readable.
  impl.error = {};
  // A context that was stopped or ran out of work makes run() return at once until it is
  // restarted.
  if (impl.io.stopped()) impl.io.restart();
}

void ZqGpsdIoService::EnableJsonStream() { mImpl->Send(kEnableCommand); }

void ZqGpsdIoService::DisableJsonStream() { mImpl->Send(kDisableCommand); }

void ZqGpsdIoService::TriggerUpdates(BlockCallback callback) { AwaitNextUpdate(std::move(callback)); }

void ZqGpsdIoService::AwaitNextUpdate(BlockCallback callback) {
  Impl& impl = *mImpl;
  // Lines already held are used up before the socket is read again: if one read brings three, each
  // is posted in turn and only then does a new read start.
  if (const auto line = impl.lines.NextLine()) {
    // Handled from the I/O context, as a completed read would be.
    boost::asio::post(impl.io,
                      [this, connection = impl.connection, line = std::string(*line), callback = std::move(callback)] {
                        // A line from an earlier connection ends its chain here; the
                        // TriggerUpdates call after the reconnect starts a new one.
                        if (connection == mImpl->connection) HandleLine(line, callback);
                      });
    return;
  }
  // Returning without a new read leaves the context without work. ZqGnssDevice does not reconnect
  // on message_size, so this error ends the stream.
  if (impl.lines.Overflowed()) {
    // A peer that never ends its line would make the buffer grow without end.
    impl.error = boost::asio::error::message_size;
    ZqPrintError("ZqGnssDevice read error %s: gpsd sent a line longer than %zu bytes; dropped the connection",
                 impl.error.message().c_str(), ZqGpsdLineFramer::kMaxLineBytes);
    boost::system::error_code ignored;
    impl.socket.close(ignored);
    impl.lines.Clear();
    return;
  }
  impl.socket.async_read_some(
      boost::asio::buffer(impl.received),
      [this, callback = std::move(callback)](const boost::system::error_code& error, std::size_t count) {
        Impl& impl = *mImpl;
        if (error) {
          // An orderly close by gpsd also arrives here, as end of file, and ZqGnssDevice
          // reconnects only on a reset or a broken pipe.
          impl.error = error;
          ZqPrintError("ZqGnssDevice read error %s", error.message().c_str());
          return;
        }
        impl.lines.Append(impl.received.data(), count);
        // If the bytes did not complete a line, this simply starts the next read.
        AwaitNextUpdate(callback);
      });
}

// Parsing and delivery are guarded separately: an unreadable line yields no packets, and a
// callback that throws loses one packet but not the next. Both paths must reach the final call, or
// the stream would fall silent.
void ZqGpsdIoService::HandleLine(const std::string& line, const BlockCallback& callback) {
  std::vector<ZqGnssPacketGen1> packets;
  try {
    packets = mImpl->driver->ParseGpsdJsonMessage(Impl::ParseLine(line));
  } catch (const std::exception& e) {
    const std::string shown = line.substr(0, kLoggedLineBytes);
    ZqPrintError("ZqGpsdIoService::AwaitNextUpdate() Skipped a message that is not a JSON object: %s\nMessage:%s",
                 e.what(), shown.c_str());
  }
  for (const ZqGnssPacketGen1& packet : packets) {
    try {
      callback(packet.ConvertToDataBlock());
    } catch (const std::exception& e) {
      ZqPrintError("ZqGpsdIoService::AwaitNextUpdate() Exception of the block callback: %s", e.what());
    }
  }
  AwaitNextUpdate(callback);
}

// Blocks the calling thread, on which the block callback then runs, until the context is stopped
// or has no work left.
std::size_t ZqGpsdIoService::RunIoService() { return mImpl->io.run(); }

// May be called from another thread. Handlers still queued stay there and run after a restart,
// where the connection number sorts out old lines.
void ZqGpsdIoService::StopIoService() { mImpl->io.stop(); }

boost::system::error_code ZqGpsdIoService::GetCodeOnError() const { return mImpl->error; }

std::string ZqGpsdIoService::StreamFormat() const { return mImpl->format; }
