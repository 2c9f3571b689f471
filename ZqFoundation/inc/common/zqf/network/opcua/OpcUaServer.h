#pragma once

#include <zqf/network/opcua/OpcUaServerCore.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace OpcUa {

// The OPC UA server on TCP: accepts up to the limit's connections, of which each peer address
// may hold a few that have not sent their Hello (ServerLimits), and runs one Channel on each.
// When every place is taken, a newcomer takes that of the oldest connection without a Hello.
// Its owner drives it: Startup, then Iterate as often as it likes, then Shutdown; the address
// space may be changed between those calls (never during one). Startup may follow a Shutdown.
class Server {
 public:
  Server(ServerDescription description, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  AddressSpace& Nodes();
  // Listens on the port (0: any free one) of the address. Throws std::runtime_error with the
  // reason ("Could not listen on port 4840: Address already in use") when it cannot.
  void Startup(uint16_t port, const std::string& address = "0.0.0.0");
  // Serves for at most the time: accepts, reads and answers what arrives meanwhile.
  void Iterate(std::chrono::milliseconds maxWait);
  // Closes every connection and the listener; nothing when not started.
  void Shutdown();
  bool IsListening() const;
  uint16_t Port() const;
  std::size_t ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace OpcUa
