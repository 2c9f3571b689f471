/*
 * Keeps one TCP connection to a camera, sends the request on it and reads one picture from the
 * reply per Read call. Setup, Teardown and CancelConnection may run on other threads while Read
 * waits, so the shared socket pointer is copied under the mutex and the slow socket calls are made
 * without it. A broken connection is merely marked as lost; the next Read sees the mark, pauses
 * and connects again.
 */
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
    // One socket read may bring fewer bytes than asked for, so it repeats: of 5000 bytes, a first
    // read of 1460 leaves 3540 to be stored from offset 1460.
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

void ZqMJpegVideoStreamCore::Connect() {
  auto fresh = std::make_shared<ZqTcpSocket>(false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSocket = fresh;
  }
  fresh->SetReuseAddress(true);
  fresh->SetTimeoutSnd(kFirstHeaderTimeoutMs);
  fresh->SetTimeoutRcv(kFirstHeaderTimeoutMs);
  fresh->Connect(host, port);
  fresh->WriteLoop(request.data(), request.size());
}

void ZqMJpegVideoStreamCore::Setup() {
  if (setUp.load()) throw std::runtime_error("Stream already initiated");
  Connect();
  {
    // The mark may be left over from a connection lost before an earlier tear-down. Without this,
    // the first Read would give up the new connection and make another.
    std::lock_guard<std::mutex> lock(mMutex);
    mLost = false;
  }
  // Raised after Connect has succeeded, so a failed set-up can be tried again.
  setUp.store(true);
}

bool ZqMJpegVideoStreamCore::Teardown() {
  // The exchange lets just one of several simultaneous tear-downs go on to close the socket.
  if (!setUp.exchange(false)) return false;
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    current = mSocket;
    // Changed under the mutex, so a pause in ConnectAgain cannot miss it between testing its
    // condition and falling asleep.
    ++mCancels;
  }
  mWake.notify_all();
  if (current) {
    current->Cancel();
    current->Close();
  }
  return true;
}

void ZqMJpegVideoStreamCore::CancelConnection() {
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    current = mSocket;
    ++mCancels;
  }
  mWake.notify_all();
  if (current) current->Cancel();
}

bool ZqMJpegVideoStreamCore::ConnectAgain() {
  {
    std::unique_lock<std::mutex> lock(mMutex);
    // The pause compares with the count at its own start, so earlier cancels do not end it and
    // nothing has to be reset.
    const unsigned long cancels = mCancels;
    if (mWake.wait_for(lock, kReconnectPause, [&] { return mCancels != cancels || !setUp.load(); })) return false;
  }
  try {
    Connect();
  } catch (const std::exception&) {
    // A tear-down cancels the socket that is being connected, so a failure after one is expected
    // and goes unreported. Otherwise mLost is still true when the exception leaves.
    if (!setUp.load()) return false;
    throw;
  }
  std::shared_ptr<ZqTcpSocket> made;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLost = false;
    made = mSocket;
  }
  if (!setUp.load()) {
    // Torn down while connecting, before the tear-down could reach the new connection.
    made->Cancel();
    made->Close();
    return false;
  }
  ZqPrintMessage("%s: connected to %s:%d again", name.c_str(), host.c_str(), port);
  return true;
}

bool ZqMJpegVideoStreamCore::Read(const std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>& publish) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    lost = mLost;
  }
  if (lost && !ConnectAgain()) return false;
  std::shared_ptr<ZqTcpSocket> current;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    current = mSocket;
  }
  if (!current) throw std::runtime_error("ZqTcpSocket::Receive socket is not bound or connected");
  SocketSource source(*current);
  std::shared_ptr<ZqDataBlock> image;
  try {
    image = reader.ReadPart(source);
  } catch (const ZqTcpConnectionTimeoutException&) {
    // The camera is slow, not gone: the next read waits on the same connection.
    return false;
  } catch (const ZqTcpConnectionCancelledException&) {
    return false;
  } catch (const ZqTcpConnectionException& error) {
    // The camera closed the connection or it broke: the next read makes a new one.
    if (setUp.load()) {
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // Another thread may already have replaced or marked this connection, so the mark is set,
        // and the warning logged, once per connection.
        if (mSocket == current && !mLost) {
          mLost = true;
          first = true;
        }
      }
      if (first) {
        ZqPrintWarning("%s: the connection to %s:%d ended (%s); connecting again in %lld ms", name.c_str(),
                       host.c_str(), port, error.what(), static_cast<long long>(kReconnectPause.count()));
      }
    }
    current->Close();
    return false;
  }
  // Called with no lock held, so the receiver can tear the stream down from inside the call.
  publish(source.frameTime, std::move(image));
  return true;
}
