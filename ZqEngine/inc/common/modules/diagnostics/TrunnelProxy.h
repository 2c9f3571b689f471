#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One relay process: a "socat" started for one listen port.
class TrunnelRelayProcess {
 public:
  virtual ~TrunnelRelayProcess() = default;
  // Whether it still runs. Throws std::runtime_error when that cannot be asked.
  virtual bool IsRunning() = 0;
  // Ends it, and every process it forked for its connections.
  virtual void Terminate() = 0;
};

// TCP relays from the unit to hosts of its network, each for one client: for one host and one
// client two "socat" processes, each listening on a port of the unit and forwarding every
// connection of that client's address, and of no other (socat "range="), to one port of the
// host. A relay leads only to an IPv4 address that is not the unit's own: loopback, this
// machine's interface addresses, "this network" (0.0.0.0/8), multicast and broadcast are
// refused. Which hosts a caller may reach is its own decision (the discovery commands allow the
// recording servers found). The table holds at most 10 relays; a relay ends an hour after its
// last use (by a timer), when one of its processes died, or on teardown. Listen ports come in
// pairs from 9091 to 9300; a pair with a port in use is skipped.
//
// Threads: any; one mutex serialises the calls and the expiry timer.
class TrunnelRelayTable {
 public:
  static constexpr size_t kMaximumRelays = 10;
  static constexpr uint16_t kFirstBase = 9091;
  static constexpr uint16_t kLastPort = 9300;

  struct Options {
    // Now; the wall clock by default.
    std::function<ZqTimestamp()> clock;
    // How long an unused relay lives.
    std::chrono::nanoseconds lifetime = std::chrono::hours(1);
    // Starts a process from its argument vector (the program first, found on the search path).
    std::function<std::unique_ptr<TrunnelRelayProcess>(const std::vector<std::string>&)> start;
    // Whether nothing listens on a TCP port of the unit.
    std::function<bool(uint16_t)> portFree;
    // Called with the host and the client when their relay ended by expiry (on the timer's
    // thread).
    std::function<void(const std::string&, const std::string&)> expired;
    // The IPv4 addresses of this machine's interfaces, dotted; getifaddrs(3) by default.
    std::function<std::vector<std::string>()> ownAddresses;
  };

  TrunnelRelayTable();
  explicit TrunnelRelayTable(Options options);
  // Stops the timer and ends every relay.
  ~TrunnelRelayTable();
  TrunnelRelayTable(const TrunnelRelayTable&) = delete;
  TrunnelRelayTable& operator=(const TrunnelRelayTable&) = delete;

  // The listen ports (first: to the first target port, second: to the second) of the relay from
  // `client` to `host`, made when there is none; both are dotted IPv4 addresses. Throws
  // std::runtime_error on macOS, for a host or client that is no dotted IPv4 address, for a host
  // a relay may not lead to (see CheckHost), when 10 relays exist, when no port pair is free or
  // when a process cannot be started.
  std::pair<uint16_t, uint16_t> SetupRelay(const std::string& host, const std::string& client, uint16_t firstTargetPort,
                                           uint16_t secondTargetPort);
  // Whether the client had a relay to the host, which is ended.
  bool TeardownRelay(const std::string& host, const std::string& client);
  size_t Size() const;

  // Throws std::runtime_error when no relay may lead to `host`: it is no dotted IPv4 address, or
  // it is one of the unit's own (loopback, an address of `ownAddresses`, 0.0.0.0/8), multicast
  // or broadcast.
  static void CheckHost(const std::string& host, const std::vector<std::string>& ownAddresses);
  // The IPv4 addresses of this machine's interfaces.
  static std::vector<std::string> OwnAddresses();

  // The "socat" process of the system: started without a shell in a process group of its own.
  static std::unique_ptr<TrunnelRelayProcess> StartProcess(const std::vector<std::string>& arguments);
  // Whether a TCP port of every IPv4 interface can be bound.
  static bool IsPortFree(uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The process-wide relay table.
class TrunnelProxy {
 public:
  static std::pair<uint16_t, uint16_t> SetupRelay(const std::string& host, const std::string& client,
                                                  uint16_t firstTargetPort, uint16_t secondTargetPort);
  static bool TeardownRelay(const std::string& host, const std::string& client);
};
