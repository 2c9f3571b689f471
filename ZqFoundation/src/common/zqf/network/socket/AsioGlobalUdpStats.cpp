/*
 * Adds up the UDP bytes read and written in two process-wide atomics that only grow. Reports from
 * several threads are not lost; the relaxed loads order no other memory.
 */
#include <zqf/network/socket/AsioGlobalUdpStats.h>

#include <atomic>

namespace {

std::atomic<uint64_t> gUdpReadCounter{0};
std::atomic<uint64_t> gUdpWriteCounter{0};

}  // namespace

void AsioGlobalUdpStats::ReportBytesRead(unsigned long count) { gUdpReadCounter += count; }

void AsioGlobalUdpStats::ReportBytesWritten(unsigned long count) { gUdpWriteCounter += count; }

uint64_t AsioGlobalUdpStats::GetReadCounter() { return gUdpReadCounter.load(std::memory_order_relaxed); }

uint64_t AsioGlobalUdpStats::GetWriteCounter() { return gUdpWriteCounter.load(std::memory_order_relaxed); }
