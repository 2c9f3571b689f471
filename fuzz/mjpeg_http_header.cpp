// Feeds arbitrary bytes as a network camera's whole HTTP reply (status line, response headers,
// then the motion-JPEG parts) to the Axis and the Mobotix video streams, over a real connection
// on the loopback interface: a stand-in camera at 127.0.0.1 takes the request, sends the bytes
// and closes. Each stream reads pictures until the reply ends. Reading fails only with standard
// exceptions, and every picture lies within the reply.
#include <zqf/camera/network/AxisMJpegVideoStream.h>
#include <zqf/camera/network/MobotixMJpegVideoStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Answers every connection with the reply set last: it reads the request up to its blank line,
// sends the reply and closes.
class Camera {
 public:
  Camera() {
    mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(mListener, 4) != 0 || ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    mPort = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int Port() const { return mPort; }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReply = std::move(reply);
  }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      pollfd wait{client, POLLIN, 0};
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && ::poll(&wait, 1, 2000) > 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        reply = mReply;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t count = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
      }
      ::shutdown(client, SHUT_WR);
      // Whatever the stream sends until it closes is read, so that the close is no reset.
      while (::poll(&wait, 1, 2000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    }
  }

  int mListener = -1;
  int mPort = 0;
  std::mutex mMutex;
  std::string mReply;
};

Camera& TheCamera() {
  static Camera* camera = new Camera();
  return *camera;
}

void ReadAll(ZqVideoStream& stream, std::size_t replySize) {
  const ZqConnection connection =
      stream.ConnectToVideoFrameReady([replySize](ZqTimestamp, std::shared_ptr<ZqDataBlock> picture) {
        if (!picture || picture->Size() > replySize) __builtin_trap();
      });
  try {
    stream.SetupStream();
    for (int part = 0; part < 10000 && stream.ReadNextVideoFrame(); ++part) {
    }
  } catch (const std::exception&) {
    // A client-error status.
  } catch (...) {
    __builtin_trap();
  }
  try {
    stream.TeardownStream();
  } catch (const std::exception&) {
    // A stream whose connection ended is no longer set up.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Camera& camera = TheCamera();
  camera.SetReply(std::string(reinterpret_cast<const char*>(data), size));
  {
    AxisMJpegVideoStream axis("127.0.0.1", camera.Port());
    ReadAll(axis, size);
  }
  {
    MobotixMJpegVideoStream mobotix("127.0.0.1", camera.Port());
    ReadAll(mobotix, size);
  }
  return 0;
}
