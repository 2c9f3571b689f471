#pragma once

// A gpsd stand-in on the loopback interface (an ephemeral port of 127.0.0.1): each connection
// it accepts plays the next script: a greeting line, the wait for the client's enable command,
// the message bytes in the given chunks (one send each), then it holds the connection open,
// closes it or resets it. A reset waits for Release first, so that the client has read the
// messages before it (Linux drops received bytes that a reset overtakes).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline const std::string kGpsdVersion314 =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\r\n";

class ZqFakeGpsd {
 public:
  enum class End { Hold, Close, Reset };
  struct Script {
    std::string greeting = kGpsdVersion314;
    bool awaitEnable = true;
    std::vector<std::string> chunks;
    End end = End::Hold;
  };

  ZqFakeGpsd() {
    mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(mListener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(mListener, 4) != 0 ||
        getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "fake gpsd cannot listen: " << std::strerror(errno);
    }
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { Serve(); });
  }

  ~ZqFakeGpsd() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQuit = true;
    }
    mChanged.notify_all();
    shutdown(mListener, SHUT_RDWR);
    mThread.join();
    close(mListener);
  }

  std::string Port() const { return std::to_string(mPort); }

  void Push(Script script) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScripts.push_back(std::move(script));
  }

  // Ends a held connection (a reset one with its reset).
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRelease = true;
    mChanged.notify_all();
  }

  // What the clients sent, per connection.
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }
  int Connections() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mReceived.size());
  }

 private:
  void Serve() {
    for (;;) {
      pollfd wait{mListener, POLLIN, 0};
      while (poll(&wait, 1, 50) == 0) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mQuit) return;
      }
      const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      Script script;
      std::size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mScripts.empty()) {
          script = mScripts.front();
          mScripts.pop_front();
        }
        index = mReceived.size();
        mReceived.emplace_back();
      }
      Play(client, script, index);
    }
  }

  void Play(int client, const Script& script, std::size_t index) {
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    SendAll(client, script.greeting);
    if (script.awaitEnable) {
      std::string received;
      char byte = 0;
      // The enable command has no line end: it is 34 bytes long.
      while (received.size() < 34 && recv(client, &byte, 1, 0) == 1) received.push_back(byte);
      std::lock_guard<std::mutex> lock(mMutex);
      mReceived[index] = received;
    }
    for (const std::string& chunk : script.chunks) SendAll(client, chunk);
    if (script.end != End::Close) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, [this] { return mQuit || mRelease; });
      mRelease = false;
    }
    if (script.end == End::Reset) {
      const linger abort{1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    } else {
      // Whatever the client sent last (the disable command) is read, so the close is no reset.
      shutdown(client, SHUT_WR);
      char buffer[256];
      pollfd wait{client, POLLIN, 0};
      while (poll(&wait, 1, 200) > 0 && recv(client, buffer, sizeof(buffer), 0) > 0) {
      }
    }
    close(client);
  }

  static void SendAll(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return;
      sent += static_cast<std::size_t>(count);
    }
  }

  int mListener = -1;
  int mPort = 0;
  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<Script> mScripts;
  std::vector<std::string> mReceived;
  bool mQuit = false;
  bool mRelease = false;
};
