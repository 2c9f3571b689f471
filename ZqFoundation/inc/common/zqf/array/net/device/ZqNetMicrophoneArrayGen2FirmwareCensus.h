#pragma once

#include <cstdint>
#include <set>
#include <string>

// Which generation-2 arrays listen on a broadcast address: before anything is erased by
// broadcast, the host asks every listening array for its register image (a harmless register
// read "ZQLf" to `broadcastAddress`, port 2051) and gathers the senders of the replies "ZQLF"
// that carry the request's identifier, whatever their length. `rounds` requests are sent one
// after the other, each with its own identifier, and each listens until no datagram came for
// `quietMilliseconds` (at most four times that long); a sender counts when it answered any
// round. Runs on the caller's thread for at least rounds x quietMilliseconds; binds local port
// 2051 with address reuse. A socket that cannot be made, bound or read throws its error; a
// failed send counts as a round without replies.
std::set<std::string> ZqListArraysAnsweringBroadcast(const std::string& broadcastAddress, uint8_t hostOctet,
                                                     int rounds = 3, int quietMilliseconds = 500);
