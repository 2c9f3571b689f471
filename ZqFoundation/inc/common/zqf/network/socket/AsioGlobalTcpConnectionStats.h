#pragma once

#include <cstdint>

// Process-wide tallies of the TCP connections: open connections and the bytes they read and
// wrote. The byte counts only grow. Any thread.
class AsioGlobalTcpConnectionStats {
 public:
  static void AddConnection();
  static void RemoveConnection();
  static int64_t GetConnectionCount();
  static void ReportBytesRead(unsigned long count);
  static void ReportBytesWritten(unsigned long count);
  static uint64_t GetReadCounter();
  static uint64_t GetWriteCounter();
};
