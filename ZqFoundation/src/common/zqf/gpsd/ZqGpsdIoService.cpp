#include <zqf/gpsd/ZqGpsdIoService.h>

#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "zqf/gpsd/ZqInputStreamWiew.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kDelimiter = "\r\n";
constexpr std::size_t kDelimiterSize = 2;
// The longest part of a skipped line that goes into the log.
constexpr std::size_t kLoggedLineBytes = 200;

}  // namespace

struct ZqGpsdIoService::Impl {
  Options options;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  boost::asio::streambuf buffer;
  boost::system::error_code error;
  std::string format = "Unknown";
  std::unique_ptr<ZqGpsdDriver> driver;

  // The first `size` bytes of the receive buffer as a key-value list.
  ZqKeyValueList ParseLine(std::size_t size) const {
    const auto first = boost::asio::buffers_begin(buffer.data());
    const std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(InputStreamWiew(first, first + size), -1);
    return value->GetKeyValueList();
  }

  std::string LineText(std::size_t size) const {
    const auto first = boost::asio::buffers_begin(buffer.data());
    return std::string(first, first + std::min(size, kLoggedLineBytes));
  }

  // The bytes up to and including the first delimiter in the buffer, or 0 without one.
  std::size_t LineLength() const {
    const auto first = boost::asio::buffers_begin(buffer.data());
    const auto last = boost::asio::buffers_end(buffer.data());
    const auto found = std::search(first, last, kDelimiter, kDelimiter + kDelimiterSize);
    return found == last ? 0 : static_cast<std::size_t>(found - first) + kDelimiterSize;
  }

  // Reads until the buffer holds a whole line, waiting at most the first-line time-out.
  std::size_t ReadFirstLine() {
    const auto deadline = std::chrono::steady_clock::now() + options.firstLineTimeout;
    for (;;) {
      if (const std::size_t length = LineLength()) return length;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
      if (ready <= 0) continue;
      boost::system::error_code code;
      const std::size_t received = socket.read_some(buffer.prepare(4096), code);
      if (code) throw boost::system::system_error(code, "read_until");
      buffer.commit(received);
    }
  }

  void Send(const char* command) { socket.send(boost::asio::buffer(command, std::strlen(command))); }
};

ZqGpsdIoService::ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver)
    : ZqGpsdIoService(std::move(driver), Options()) {}

ZqGpsdIoService::ZqGpsdIoService(std::unique_ptr<ZqGpsdDriver> driver, Options options)
    : mImpl(std::make_unique<Impl>()) {
  if (!driver) throw std::invalid_argument("ZqGpsdIoService needs a driver");
  mImpl->options = std::move(options);
  mImpl->driver = std::move(driver);
  Connect();
}

ZqGpsdIoService::~ZqGpsdIoService() {
  boost::system::error_code ignored;
  mImpl->socket.close(ignored);
}

void ZqGpsdIoService::Connect() {
  Impl& impl = *mImpl;
  impl.socket.close();
  // A line begun on the previous connection would otherwise run into this one's first line.
  impl.buffer.consume(impl.buffer.size());
  boost::asio::ip::tcp::resolver resolver(impl.io);
  boost::asio::connect(impl.socket, resolver.resolve(impl.options.host, impl.options.service));

  const std::size_t length = impl.ReadFirstLine();
  const ZqKeyValueList version = impl.ParseLine(length - kDelimiterSize);
  const long long major = version.Get("proto_major").GetInt();
  const long long minor = version.Get("proto_minor").GetInt();
  if (major != 3 || (minor != 14 && minor != 15)) {
    throw std::runtime_error("GPSD protocol version is not the expected 3.14 or 3.15, but " + std::to_string(major) +
                             "." + std::to_string(minor) + ". Backing out!");
  }
  impl.format = BlockSourceFormat::GeoPosition::GNSS_1_0.Text();
  impl.buffer.consume(length);
  impl.error = {};
  if (impl.io.stopped()) impl.io.restart();
}

void ZqGpsdIoService::EnableJsonStream() { mImpl->Send(kEnableCommand); }

void ZqGpsdIoService::DisableJsonStream() { mImpl->Send(kDisableCommand); }

void ZqGpsdIoService::TriggerUpdates(BlockCallback callback) { AwaitNextUpdate(std::move(callback)); }

void ZqGpsdIoService::AwaitNextUpdate(BlockCallback callback) {
  boost::asio::async_read_until(
      mImpl->socket, mImpl->buffer, kDelimiter,
      [this, callback = std::move(callback)](const boost::system::error_code& error, std::size_t length) {
        Impl& impl = *mImpl;
        if (error) {
          impl.error = error;
          ZqPrintError("ZqGnssDevice read error %s", error.message().c_str());
          return;
        }
        std::vector<ZqGnssPacketGen1> packets;
        try {
          packets = impl.driver->ParseGpsdJsonMessage(impl.ParseLine(length - kDelimiterSize));
        } catch (const std::exception& e) {
          const std::string line = impl.LineText(length - kDelimiterSize);
          ZqPrintError("ZqGpsdIoService::AwaitNextUpdate() Skipped a message that is not a JSON object: %s\nMessage:%s",
                       e.what(), line.c_str());
        }
        for (const ZqGnssPacketGen1& packet : packets) {
          try {
            callback(packet.ConvertToDataBlock());
          } catch (const std::exception& e) {
            ZqPrintError("ZqGpsdIoService::AwaitNextUpdate() Exception of the block callback: %s", e.what());
          }
        }
        impl.buffer.consume(length);
        AwaitNextUpdate(callback);
      });
}

std::size_t ZqGpsdIoService::RunIoService() { return mImpl->io.run(); }

void ZqGpsdIoService::StopIoService() { mImpl->io.stop(); }

boost::system::error_code ZqGpsdIoService::GetCodeOnError() const { return mImpl->error; }

std::string ZqGpsdIoService::StreamFormat() const { return mImpl->format; }
