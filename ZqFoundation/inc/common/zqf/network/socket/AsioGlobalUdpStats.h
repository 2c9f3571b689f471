#pragma once

#include <cstdint>

// Process-wide tallies of the bytes that the asynchronous UDP services read and wrote. They only
// grow. Any thread.
class AsioGlobalUdpStats {
 public:
  static void ReportBytesRead(unsigned long count);
  static void ReportBytesWritten(unsigned long count);
  static uint64_t GetReadCounter();
  static uint64_t GetWriteCounter();
};
