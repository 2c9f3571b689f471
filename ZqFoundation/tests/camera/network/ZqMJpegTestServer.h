#pragma once

// A loopback stand-in for a network camera's HTTP video service: it accepts connections one
// after another, keeps each request (up to its blank line) and answers with what the test's
// script writes: a status line, response headers and multipart parts carrying JPEG pictures,
// with stalls, cut parts, wrong lengths and dropped connections where the test wants them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class ZqMJpegTestServer {
 public:
  // One accepted connection, as the script sees it.
  class Connection {
   public:
    Connection(int fd, const std::atomic<bool>& stopping) : mFd(fd), mStopping(stopping) {}

    // False once the peer is gone or the server stops.
    bool Send(const std::string& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        if (mStopping.load()) return false;
        const ssize_t sent = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
      }
      return true;
    }
    // Waits, returning early (false) when the server stops.
    bool Pause(std::chrono::milliseconds duration) {
      const auto until = std::chrono::steady_clock::now() + duration;
      while (std::chrono::steady_clock::now() < until) {
        if (mStopping.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return true;
    }
    bool Stopping() const { return mStopping.load(); }

   private:
    int mFd;
    const std::atomic<bool>& mStopping;
  };

  using Script = std::function<void(Connection&)>;

  // The order of a part's headers after its boundary line.
  enum class HeaderOrder { TypeFirst, LengthFirst };

  // One part: boundary, headers in the given order, blank line, `body`; the length header says
  // `length` (the body's size when negative is not asked for: pass the announced text).
  static std::string Part(const std::string& body, HeaderOrder order = HeaderOrder::TypeFirst,
                          const std::string& lengthHeader = "Content-Length: ", std::string announced = "") {
    if (announced.empty()) announced = std::to_string(body.size());
    const std::string type = "Content-Type: image/jpeg\r\n";
    const std::string length = lengthHeader + announced + "\r\n";
    std::string part = "--myboundary\r\n";
    part += order == HeaderOrder::TypeFirst ? type + length : length + type;
    return part + "\r\n" + body + "\r\n";
  }
  static std::string ResponseHeader() {
    return "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
  }

  // Listens on `address` at `port` (0: a free port) and serves every connection with `script`.
  // Throws std::runtime_error when it cannot listen.
  explicit ZqMJpegTestServer(Script script, const std::string& address = "127.0.0.1", int port = 0)
      : mScript(std::move(script)) {
    mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(mListener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(mListener, 4) != 0) {
      const std::string reason = std::strerror(errno);
      ::close(mListener);
      throw std::runtime_error("ZqMJpegTestServer: cannot listen on " + address + ": " + reason);
    }
    socklen_t size = sizeof(local);
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&local), &size);
    mPort = ntohs(local.sin_port);
    mThread = std::thread([this] { Serve(); });
  }
  ~ZqMJpegTestServer() { Stop(); }
  ZqMJpegTestServer(const ZqMJpegTestServer&) = delete;
  ZqMJpegTestServer& operator=(const ZqMJpegTestServer&) = delete;

  int Port() const { return mPort; }

  // Ends the script of the present connection, closes it and stops listening: the camera is
  // unplugged.
  void Stop() {
    if (mStopping.exchange(true)) return;
    if (mThread.joinable()) mThread.join();
    ::close(mListener);
  }

  // The requests received so far, each up to its blank line.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }
  int Connections() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mRequests.size());
  }

 private:
  void Serve() {
    while (!mStopping.load()) {
      pollfd fd{mListener, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char byte = 0;
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 20) <= 0) {
          if (mStopping.load()) break;
          continue;
        }
        if (::recv(client, &byte, 1, 0) <= 0) break;
        request += byte;
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(request);
      }
      Connection connection(client, mStopping);
      mScript(connection);
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
    }
  }

  Script mScript;
  int mListener = -1;
  int mPort = 0;
  std::atomic<bool> mStopping{false};
  mutable std::mutex mMutex;
  std::vector<std::string> mRequests;
  std::thread mThread;
};
