#include <zqf/network/socket/AsioGlobalUdpStats.h>

#include <atomic>

namespace {

std::atomic<uint64_t> gReadCounter{0};
std::atomic<uint64_t> gWriteCounter{0};

}  // namespace

void AsioGlobalUdpStats::ReportBytesRead(unsigned long count) { gReadCounter += count; }

void AsioGlobalUdpStats::ReportBytesWritten(unsigned long count) { gWriteCounter += count; }

uint64_t AsioGlobalUdpStats::GetReadCounter() { return gReadCounter.load(std::memory_order_relaxed); }

uint64_t AsioGlobalUdpStats::GetWriteCounter() { return gWriteCounter.load(std::memory_order_relaxed); }
