#pragma once

// What the peer of a TCP socket has taken of the stream sent to it. Private to the network
// families.

#include <cstdint>
#include <optional>

// The bytes sent on the socket that its peer has acknowledged so far (Linux's TCP_INFO), or none
// where the system does not say (not a TCP socket, a closed one). Any thread.
std::optional<uint64_t> ZqTcpBytesAcknowledged(int descriptor);
// The bytes received that wait in the socket to be read, or none where the system does not say.
// Any thread.
std::optional<uint64_t> ZqTcpBytesUnread(int descriptor);
// The bytes in the socket's send queue that its peer has not acknowledged, or none where the
// system does not say. Any thread.
std::optional<uint64_t> ZqTcpBytesUnacknowledged(int descriptor);
