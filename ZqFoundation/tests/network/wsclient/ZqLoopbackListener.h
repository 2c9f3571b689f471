#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket listening on a free port of 127.0.0.1; the kernel completes connections to it
// whether or not anyone accepts them. Closed when the object goes.
class ZqLoopbackListener {
 public:
  explicit ZqLoopbackListener(int backlog = 4) {
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(mSocket, backlog);
    ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &size);
    mPort = ntohs(address.sin_port);
  }
  ~ZqLoopbackListener() { ::close(mSocket); }
  ZqLoopbackListener(const ZqLoopbackListener&) = delete;
  ZqLoopbackListener& operator=(const ZqLoopbackListener&) = delete;

  int Socket() const { return mSocket; }
  unsigned short Port() const { return mPort; }

 private:
  int mSocket = -1;
  unsigned short mPort = 0;
};
