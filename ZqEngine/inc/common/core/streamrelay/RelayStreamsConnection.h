#pragma once

#include <memory>
#include <string>

class ServerStreamsConnection;

// The client end of the stream relay: connects to the relay websocket of the server (port
// 8081), reads the metadata and builds the relayed stream groups, then relays blocks once
// started. An empty path asks for the server session's live sources. Throws when the
// connection, the handshake or the metadata fails. The program's maker of
// ServerStreamsConnection::Open makes these.
std::shared_ptr<ServerStreamsConnection> OpenRelayStreamsConnection(const std::string& host,
                                                                    const std::string& sessionId,
                                                                    const std::string& path);
