/*
 * Keeps process-wide TCP tallies in atomics, so threads can report without a lock. A new
 * connection counts as authenticated at first; AddUnauthenticatedConnection moves it to the other
 * tally and RemoveUnauthenticatedConnection moves it back. Once the calls in progress have
 * returned, the connection count is the sum of the two tallies.
 */
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include <atomic>

namespace {

std::atomic<int64_t> gConnectionCount{0};
std::atomic<int64_t> gUnauthenticatedCount{0};
std::atomic<int64_t> gAuthenticatedCount{0};
std::atomic<uint64_t> gReadCounter{0};
std::atomic<uint64_t> gWriteCounter{0};

}  // namespace

void AsioGlobalTcpConnectionStats::AddConnection() {
  ++gAuthenticatedCount;
  ++gConnectionCount;
}

void AsioGlobalTcpConnectionStats::RemoveConnection() {
  --gAuthenticatedCount;
  --gConnectionCount;
}

int64_t AsioGlobalTcpConnectionStats::GetConnectionCount() { return gConnectionCount.load(std::memory_order_relaxed); }

void AsioGlobalTcpConnectionStats::AddUnauthenticatedConnection() {
  // Only moves the connection between tallies, so gConnectionCount stays as it is. When this runs
  // just before AddConnection, gAuthenticatedCount can go from 0 to -1 for a moment, which the
  // signed type allows.
  --gAuthenticatedCount;
  ++gUnauthenticatedCount;
}

void AsioGlobalTcpConnectionStats::RemoveUnauthenticatedConnection() {
  ++gAuthenticatedCount;
  --gUnauthenticatedCount;
}

int64_t AsioGlobalTcpConnectionStats::GetUnauthenticatedConnectionCount() {
  return gUnauthenticatedCount.load(std::memory_order_relaxed);
}

int64_t AsioGlobalTcpConnectionStats::GetAuthenticatedConnectionCount() {
  return gAuthenticatedCount.load(std::memory_order_relaxed);
}

void AsioGlobalTcpConnectionStats::ReportBytesRead(unsigned long count) { gReadCounter += count; }

void AsioGlobalTcpConnectionStats::ReportBytesWritten(unsigned long count) { gWriteCounter += count; }

uint64_t AsioGlobalTcpConnectionStats::GetReadCounter() { return gReadCounter.load(std::memory_order_relaxed); }

uint64_t AsioGlobalTcpConnectionStats::GetWriteCounter() { return gWriteCounter.load(std::memory_order_relaxed); }
