#pragma once

#include <string>

namespace zqf::wsclient {

// The parts of a "ws://" URL: the host to the first ':' or '/', the port (80 when none is
// written) and the request path with its query ("/" when none).
struct WebsocketUrl {
  std::string host;
  std::string portText;
  int port = 80;
  std::string path;
};
// Throws std::invalid_argument "Invalid websocket url: <url>" for an empty host or a port that
// is not a number from 1 to 65535.
WebsocketUrl SplitWebsocketUrl(const std::string& url);

// `host` itself when it is a numeric IPv4 address, else the first IPv4 address the system's
// resolver gives for (host, port) over TCP; empty when none (a resolver error is logged).
std::string ResolveIpv4Address(const std::string& host, const std::string& portText);

// `count` characters drawn uniformly from the 95 printable ASCII characters with the operating
// system's random device.
std::string RandomPrintable(int count);

}  // namespace zqf::wsclient
