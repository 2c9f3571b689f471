#pragma once

#include <cstdint>

// The process-wide byte counts of all UDP sockets. They only grow. Any thread.
class ZqUdpSocket {
 public:
  static uint64_t GlobalReadByteCount();
  static uint64_t GlobalWriteByteCount();
  static void ReportBytesRead(uint64_t count);
  static void ReportBytesWritten(uint64_t count);
};
