#pragma once

#include <chrono>
#include <cstdint>

// How long a TLS client session waits and how much of a reply it takes in. A plain value.
struct ZqHttpsLimits {
  // The longest silence: connect and handshake together must end within it, and every write and
  // every read of a request must make progress within it (re-armed on each).
  std::chrono::milliseconds silence = std::chrono::seconds(10);
  // The longest time one request may take, from its start to the last byte of its reply.
  std::chrono::milliseconds request = std::chrono::minutes(10);
  // The largest body taken in for a request of a whole resource.
  uint64_t wholeBodyBytes = uint64_t{1} << 30;
  // The largest body of a 200 reply taken in for a request of a range (a server that ignores
  // ranges sends the whole resource). A 206 reply may carry no more than the range asked for.
  uint64_t unrangedBodyBytes = uint64_t{64} << 20;
};
