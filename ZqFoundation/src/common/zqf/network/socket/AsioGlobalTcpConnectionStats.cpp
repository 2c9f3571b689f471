#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include <atomic>

namespace {

std::atomic<int64_t> gConnectionCount{0};
std::atomic<int64_t> gUnauthenticatedCount{0};
std::atomic<uint64_t> gReadCounter{0};
std::atomic<uint64_t> gWriteCounter{0};

}  // namespace

void AsioGlobalTcpConnectionStats::AddConnection() { ++gConnectionCount; }

void AsioGlobalTcpConnectionStats::RemoveConnection() { --gConnectionCount; }

int64_t AsioGlobalTcpConnectionStats::GetConnectionCount() { return gConnectionCount.load(std::memory_order_relaxed); }

void AsioGlobalTcpConnectionStats::AddUnauthenticatedConnection() { ++gUnauthenticatedCount; }

void AsioGlobalTcpConnectionStats::RemoveUnauthenticatedConnection() { --gUnauthenticatedCount; }

int64_t AsioGlobalTcpConnectionStats::GetUnauthenticatedConnectionCount() {
  return gUnauthenticatedCount.load(std::memory_order_relaxed);
}

void AsioGlobalTcpConnectionStats::ReportBytesRead(unsigned long count) { gReadCounter += count; }

void AsioGlobalTcpConnectionStats::ReportBytesWritten(unsigned long count) { gWriteCounter += count; }

uint64_t AsioGlobalTcpConnectionStats::GetReadCounter() { return gReadCounter.load(std::memory_order_relaxed); }

uint64_t AsioGlobalTcpConnectionStats::GetWriteCounter() { return gWriteCounter.load(std::memory_order_relaxed); }
