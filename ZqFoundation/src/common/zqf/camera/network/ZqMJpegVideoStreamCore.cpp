#include "ZqMJpegVideoStreamCore.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/tcp/ZqTcpSocket.h>
#include <zqf/time/ZqTimestamp.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr int kFirstHeaderTimeoutMs = 2000;
constexpr int kPictureTimeoutMs = 10000;

// The socket as the part reader sees it: the receive timeout grows once the first picture's
// header came, and the frame time is taken when a part's length header arrives.
class SocketSource : public ZqMJpegPartReader::Source {
 public:
  explicit SocketSource(ZqTcpSocket& socket) : mSocket(socket) {}

  std::string ReadLine() override { return mSocket.ReadLine(); }
  void Read(uint8_t* destination, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) done += mSocket.Read(destination + done, count - done);
  }
  void LengthHeaderArrived() override {
    mSocket.SetTimeoutRcv(kPictureTimeoutMs);
    frameTime = ZqTimestamp::Now();
  }

  ZqTimestamp frameTime;

 private:
  ZqTcpSocket& mSocket;
};

}  // namespace

ZqMJpegVideoStreamCore::ZqMJpegVideoStreamCore(std::string host_, int port_, std::string request_,
                                               std::string lengthHeader, std::string name_)
    : host(std::move(host_)),
      port(port_),
      request(std::move(request_)),
      name(std::move(name_)),
      reader(std::move(lengthHeader)) {}

void ZqMJpegVideoStreamCore::Setup() {
  if (setUp.load()) throw std::runtime_error("Stream already initiated");
  auto fresh = std::make_shared<ZqTcpSocket>(false);
  {
    std::lock_guard<std::mutex> lock(socketMutex);
    socket = fresh;
  }
  fresh->SetReuseAddress(true);
  fresh->SetTimeoutSnd(kFirstHeaderTimeoutMs);
  fresh->SetTimeoutRcv(kFirstHeaderTimeoutMs);
  fresh->Connect(host, port);
  fresh->WriteLoop(request.data(), request.size());
  setUp.store(true);
}

bool ZqMJpegVideoStreamCore::Teardown() {
  if (!setUp.exchange(false)) return false;
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(socketMutex);
    current = socket;
  }
  if (current) {
    current->Cancel();
    current->Close();
  }
  return true;
}

void ZqMJpegVideoStreamCore::CancelConnection() {
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(socketMutex);
    current = socket;
  }
  if (current) current->Cancel();
}

bool ZqMJpegVideoStreamCore::Read(const std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>& publish) {
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(socketMutex);
    current = socket;
  }
  if (!current) throw std::runtime_error("ZqTcpSocket::Receive socket is not bound or connected");
  SocketSource source(*current);
  std::shared_ptr<ZqDataBlock> image;
  try {
    image = reader.ReadPart(source);
  } catch (const ZqTcpConnectionCancelledException&) {
    return false;
  } catch (const ZqTcpConnectionException& error) {
    // The camera went away or stopped sending: the connection is of no more use.
    if (setUp.exchange(false)) {
      ZqPrintWarning("%s: the connection to %s:%d ended: %s", name.c_str(), host.c_str(), port, error.what());
      current->Cancel();
      current->Close();
    }
    return false;
  }
  publish(source.frameTime, std::move(image));
  return true;
}
