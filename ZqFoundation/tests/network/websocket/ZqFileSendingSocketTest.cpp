#include <zqf/memory/ZqFileRegionDataBlock.h>

#include "zqf/network/websocket/internal/ZqFileSendingSocket.h"

#include <support/ZqTestTempFolder.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using Websocket::ZqFileSendingSocket;

// A connection whose writing end a server's I/O context drives with ten threads, as the servlet
// server's does; the reading end is a plain blocking descriptor of the test's. A stream socket
// pair stands in for TCP: a send it refuses for want of room stays refused until the reader
// reads, where TCP frees room as its segments reach the peer, however soon after.
class FileSendingConnection {
 public:
  static constexpr int kIoThreads = 10;

  FileSendingConnection()
      : mWork(boost::asio::make_work_guard(mContext)), mWriter(mContext), mStrand(mContext.get_executor()) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    // Small buffers, so that a body of a few hundred kilobytes fills them.
    const int size = 16384;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    mWriter.assign(tcp::v4(), ends[0]);
    mReader = ends[1];
    for (int i = 0; i < kIoThreads; ++i) mThreads.emplace_back([this] { mContext.run(); });
  }
  ~FileSendingConnection() {
    mWork.reset();
    mContext.stop();
    for (std::thread& thread : mThreads) thread.join();
    ::close(mReader);
  }

  // Writes the frame head and the stand-in for `body` in one write of the layer, initiated on the
  // strand, as the websocket stream writes; the future tells whether its completion ran on the
  // strand, and the bytes it reported.
  std::future<std::pair<bool, std::size_t>> Write(ZqFileSendingSocket& layer, const std::string& head,
                                                  std::shared_ptr<const ZqFileRegionDataBlock> body) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::size_t>>>();
    boost::asio::post(mStrand, [this, &layer, &head, body, done] {
      const std::array<boost::asio::const_buffer, 2> buffers = {boost::asio::buffer(head), layer.StandIn(body)};
      layer.async_write_some(
          buffers,
          boost::asio::bind_executor(mStrand, [this, done](const boost::system::error_code& error, std::size_t bytes) {
            EXPECT_FALSE(error) << error.message();
            done->set_value({mStrand.running_in_this_thread(), bytes});
          }));
    });
    return done->get_future();
  }

  // Returns once the strand has run what was handed to it before (a write's initiating call).
  void PassStrand() {
    std::promise<void> passed;
    boost::asio::post(mStrand, [&passed] { passed.set_value(); });
    passed.get_future().wait();
  }

  // Reads exactly `count` bytes from the reading end.
  std::string Read(std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t at = 0;
    while (at < count) {
      const ssize_t got = ::read(mReader, bytes.data() + at, count - at);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    bytes.resize(at);
    return bytes;
  }

  tcp::socket& Writer() { return mWriter; }

 private:
  boost::asio::io_context mContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
  tcp::socket mWriter;
  boost::asio::strand<boost::asio::io_context::executor_type> mStrand;
  int mReader = -1;
  std::vector<std::thread> mThreads;
};

// A write that reaches a body left in a file completes on the strand it was started on, whether
// the socket took bytes at once (its completion posted after the initiating call) or had to wait
// for room; the bytes that arrive are the head and then the file's, from the body's offset.
TEST(ZqFileSendingSocketTest, AWriteFromAFileCompletesOnTheStrandOfItsHandler) {
  ZqTestTempFolder folder;
  std::string contents(1 << 20, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const auto path = folder.Path() / "body.bin";
  std::ofstream(path, std::ios::binary) << contents;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const auto file = std::make_shared<const ZqSharedFileDescriptor>(descriptor);

  struct Case {
    const char* name;
    bool fillFirst;  // the socket has no room when the write starts
  };
  for (const Case& c : {Case{"room at once", false}, Case{"waits for room", true}}) {
    SCOPED_TRACE(c.name);
    FileSendingConnection connection;
    ZqFileSendingSocket layer(connection.Writer());
    std::string filler;
    if (c.fillFirst) {
      ::fcntl(connection.Writer().native_handle(), F_SETFL,
              ::fcntl(connection.Writer().native_handle(), F_GETFL) | O_NONBLOCK);
      // Large pieces, then single bytes, until not one more fits.
      for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        const std::string block(piece, 'f');
        while (::send(connection.Writer().native_handle(), block.data(), block.size(), MSG_DONTWAIT) > 0) {
          filler += block;
        }
      }
      ASSERT_FALSE(filler.empty());
    }
    const std::string head = "head";
    const uint64_t offset = 12345, size = 300000;
    auto written = connection.Write(layer, head, std::make_shared<const ZqFileRegionDataBlock>(file, offset, size));
    if (c.fillFirst) {
      connection.PassStrand();
      ASSERT_EQ(written.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "no room for any byte";
      EXPECT_EQ(connection.Read(filler.size()), filler);
    }
    const auto [onStrand, bytes] = written.get();
    EXPECT_TRUE(onStrand);
    ASSERT_GT(bytes, head.size());
    ASSERT_LE(bytes, head.size() + size);
    EXPECT_EQ(connection.Read(bytes), head + contents.substr(offset, bytes - head.size()));
  }
}

}  // namespace
