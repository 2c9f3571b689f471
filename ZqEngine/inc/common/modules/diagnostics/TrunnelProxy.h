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

// TCP relays from the unit to hosts of its network: for one host two "socat" processes, each
// listening on a port of the unit and forwarding every connection to one port of the host. The
// table holds at most 10 hosts; a relay ends an hour after its last use (by a timer), when one
// of its processes died, or on teardown. Listen ports come in pairs from 9091 to 9300; a pair
// with a port in use is skipped.
//
// The relay ports accept anyone who can reach the unit, for as long as the relay lives.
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
    // Called with the host when its relay ended by expiry (on the timer's thread).
    std::function<void(const std::string&)> expired;
  };

  TrunnelRelayTable();
  explicit TrunnelRelayTable(Options options);
  // Stops the timer and ends every relay.
  ~TrunnelRelayTable();
  TrunnelRelayTable(const TrunnelRelayTable&) = delete;
  TrunnelRelayTable& operator=(const TrunnelRelayTable&) = delete;

  // The listen ports (first: to the first target port, second: to the second) of the host's
  // relay, made when there is none. Throws std::runtime_error on macOS, for a host that is not
  // a host name or an IPv4 address, when 10 relays exist, when no port pair is free or when a
  // process cannot be started.
  std::pair<uint16_t, uint16_t> SetupRelay(const std::string& host, uint16_t firstTargetPort,
                                           uint16_t secondTargetPort);
  // Whether the host had a relay, which is ended.
  bool TeardownRelay(const std::string& host);
  size_t Size() const;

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
  static std::pair<uint16_t, uint16_t> SetupRelay(const std::string& host, uint16_t firstTargetPort,
                                                  uint16_t secondTargetPort);
  static bool TeardownRelay(const std::string& host);
};
