/*
 * Keeps process-wide totals of bytes read and written, as two relaxed-readable atomic counters
 * that reporting calls add to, so threads need no lock.
 */
#include <zqf/network/ZqUdpSocket.h>

#include <atomic>

namespace {

std::atomic<uint64_t> gReadByteCount{0};
std::atomic<uint64_t> gWriteByteCount{0};

}  // namespace

uint64_t ZqUdpSocket::GlobalReadByteCount() { return gReadByteCount.load(std::memory_order_relaxed); }

uint64_t ZqUdpSocket::GlobalWriteByteCount() { return gWriteByteCount.load(std::memory_order_relaxed); }

void ZqUdpSocket::ReportBytesRead(uint64_t count) { gReadByteCount += count; }

void ZqUdpSocket::ReportBytesWritten(uint64_t count) { gWriteByteCount += count; }
