#include "zqf/network/websocket/internal/ZqTcpProgress.h"

#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace {

// Linux's tcp_info as far as its count of acknowledged bytes. glibc's copy ends before the byte
// counters, and <linux/tcp.h>, which has them, clashes with it; the kernel only appends to the
// structure, so the counters follow glibc's part at fixed places.
struct TcpInfoWithByteCounts {
  tcp_info known;
  uint64_t pacingRate;
  uint64_t maxPacingRate;
  uint64_t bytesAcknowledged;
};
static_assert(sizeof(tcp_info) == 104, "glibc's tcp_info ends with tcpi_total_retrans");

// The bytes of the socket's queue `request` (FIONREAD, TIOCOUTQ).
std::optional<uint64_t> QueuedBytes(int descriptor, unsigned long request) {
  int queued = 0;
  if (::ioctl(descriptor, request, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<uint64_t>(queued);
}

}  // namespace

std::optional<uint64_t> ZqTcpBytesAcknowledged(int descriptor) {
  TcpInfoWithByteCounts info{};
  socklen_t size = sizeof(info);
  if (::getsockopt(descriptor, SOL_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // An older kernel fills less; the counter is then missing.
  if (size < offsetof(TcpInfoWithByteCounts, bytesAcknowledged) + sizeof(info.bytesAcknowledged)) return std::nullopt;
  return info.bytesAcknowledged;
}

std::optional<uint64_t> ZqTcpBytesUnread(int descriptor) { return QueuedBytes(descriptor, FIONREAD); }

std::optional<uint64_t> ZqTcpBytesUnacknowledged(int descriptor) { return QueuedBytes(descriptor, TIOCOUTQ); }
