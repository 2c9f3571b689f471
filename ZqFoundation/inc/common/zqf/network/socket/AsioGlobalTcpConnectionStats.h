#pragma once

#include <cstdint>

// Process-wide tallies of the TCP connections: open connections, those of them whose clients
// have not authenticated yet, and the bytes they read and wrote. The byte counts only grow. Any
// thread.
class AsioGlobalTcpConnectionStats {
 public:
  static void AddConnection();
  static void RemoveConnection();
  static int64_t GetConnectionCount();
  // Server connections counted above whose clients have not proved their rights yet: the
  // servers bound them per port and leave them out of their connection limit.
  static void AddUnauthenticatedConnection();
  static void RemoveUnauthenticatedConnection();
  static int64_t GetUnauthenticatedConnectionCount();
  // The open connections less the unauthenticated ones, as one figure that each of the calls
  // above changes at once: what the servers hold against their connection limit. Two counts
  // read one after the other could each be taken on a different side of a connection's change.
  static int64_t GetAuthenticatedConnectionCount();
  static void ReportBytesRead(unsigned long count);
  static void ReportBytesWritten(unsigned long count);
  static uint64_t GetReadCounter();
  static uint64_t GetWriteCounter();
};

// One open connection in the tallies, from its making until the last of its holders lets it go.
// The objects that serve one socket in turn (the request after a kept-alive answer, the
// websocket an upgrade makes) share it, so that the socket counts once and never twice while
// one object hands it to the next.
class AsioCountedConnection {
 public:
  AsioCountedConnection() { AsioGlobalTcpConnectionStats::AddConnection(); }
  ~AsioCountedConnection() { AsioGlobalTcpConnectionStats::RemoveConnection(); }
  AsioCountedConnection(const AsioCountedConnection&) = delete;
  AsioCountedConnection& operator=(const AsioCountedConnection&) = delete;
};
