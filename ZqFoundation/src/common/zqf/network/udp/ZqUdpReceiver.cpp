#include "zqf/network/udp/ZqUdpReceiver.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/socket/AsioGlobalUdpStats.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

using boost::asio::ip::udp;

// One listening port. Always owned by std::shared_ptr: the pending receive holds it.
class ZqUdpReceiver::ServerBind : public std::enable_shared_from_this<ZqUdpReceiver::ServerBind> {
 public:
  // The largest UDP payload over IPv4.
  static constexpr size_t kBufferSize = 65507;

  ServerBind(boost::asio::io_context& context, unsigned short port)
      : mPort(port), mEndpoint(udp::v4(), port), mBuffer(kBufferSize), mSocket(context) {}

  void Start(Callback callback) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSocket.open(udp::v4());
      mSocket.set_option(udp::socket::reuse_address(true));
      mSocket.bind(udp::endpoint(udp::v4(), mPort));
      mRunning = true;
      mCallback = std::move(callback);
    }
    StartReceive();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning = false;
    mSocket.close();
  }

 private:
  void StartReceive() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mRunning) return;
    std::memset(mBuffer.data(), 0, mBuffer.size());
    mSocket.async_receive_from(boost::asio::buffer(mBuffer), mEndpoint,
                               [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                                 self->OnReceive(error, bytes);
                               });
  }

  void OnReceive(const boost::system::error_code& error, std::size_t bytes) {
    AsioGlobalUdpStats::ReportBytesRead(bytes);
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mRunning) return;
      callback = mCallback;
    }
    if (error) {
      ZqPrintWarning("%s got error: %s",
                     "void ZqUdpReceiver::ServerBind::OnReceive(const boost::system::error_code &, size_t)",
                     error.message().c_str());
    } else {
      try {
        std::shared_ptr<const ZqDataBlock> block;
        if (bytes > 0) block = ZqHeapDataBlock::CreateByCopyingData(mBuffer.data(), bytes);
        callback(block, mEndpoint.address().to_string(), mPort);
      } catch (const std::exception& e) {
        ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, e.what());
      }
    }
    StartReceive();
  }

  const unsigned short mPort;
  udp::endpoint mEndpoint;  // the sender of the last datagram
  std::vector<char> mBuffer;
  udp::socket mSocket;
  Callback mCallback;
  bool mRunning = false;
  std::mutex mMutex;
};

ZqUdpReceiver::ZqUdpReceiver(boost::asio::io_context* context)
    : mContext(
          context != nullptr
              ? context
              : &ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).GetAsioIoService()) {}

ZqUdpReceiver::~ZqUdpReceiver() {
  try {
    Stop();
  } catch (const std::exception& e) {
    ZqPrintError("%s %s", "ZqUdpReceiver::~ZqUdpReceiver()", e.what());
  }
}

void ZqUdpReceiver::AddServerPort(unsigned short port, Callback callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mBinds.count(port) != 0) {
    throw std::runtime_error("ZqUdpReceiver::AddServerPort a bind for port " + std::to_string(port) +
                             " already exists.");
  }
  auto bind = std::make_shared<ServerBind>(*mContext, port);
  mBinds[port] = bind;
  bind->Start(std::move(callback));
}

void ZqUdpReceiver::RemoveServerPort(unsigned short port) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mBinds.find(port);
  if (found == mBinds.end()) {
    throw std::runtime_error("ZqUdpReceiver::RemoveServerPort a bind for port " + std::to_string(port) +
                             " cound not be found.");
  }
  auto bind = found->second;
  mBinds.erase(found);
  bind->Stop();
}

std::set<unsigned short> ZqUdpReceiver::GetServerPorts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::set<unsigned short> ports;
  for (const auto& entry : mBinds) ports.insert(entry.first);
  return ports;
}

void ZqUdpReceiver::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& entry : mBinds) entry.second->Stop();
  mBinds.clear();
}
