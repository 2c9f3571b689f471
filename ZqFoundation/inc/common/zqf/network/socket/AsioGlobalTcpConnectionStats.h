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
  static void ReportBytesRead(unsigned long count);
  static void ReportBytesWritten(unsigned long count);
  static uint64_t GetReadCounter();
  static uint64_t GetWriteCounter();
};
