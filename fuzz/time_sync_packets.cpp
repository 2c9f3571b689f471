// Feeds arbitrary datagrams to the time synchronisation's readers. The first two bytes are the
// host octet and counter of the slave's request, the rest is the datagram as the slave reads
// it (at most 24 bytes). An accepted response must be 24 bytes of "sync server response"
// echoing the request; a master's answer to an accepted request must be accepted.
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto request = ArrayTimeSynchronizer::BuildRequest(data[0], data[1]);
  const uint8_t* datagram = data + 2;
  const size_t length = std::min(size - 2, ArrayTimeSynchronizer::kResponseSize);
  using Verdict = ArrayTimeSynchronizer::ResponseVerdict;
  const Verdict verdict = ArrayTimeSynchronizer::ReadResponse(datagram, length, request);
  if (verdict == Verdict::Accept) {
    if (length != ArrayTimeSynchronizer::kResponseSize || std::memcmp(datagram, "sync server response", 20) != 0 ||
        datagram[22] != data[0] || datagram[23] != data[1]) {
      __builtin_trap();
    }
  }
  if (verdict == Verdict::WrongLength && (length == ArrayTimeSynchronizer::kResponseSize || length < 20))
    __builtin_trap();
  // A master answers what it takes as a request; its answer echoes the request's last bytes.
  const size_t requestLength = std::min(size - 2, ArrayTimeSynchronizer::kRequestSize);
  if (requestLength == ArrayTimeSynchronizer::kRequestSize &&
      ArrayTimeSynchronizer::IsRequest(datagram, requestLength)) {
    std::array<uint8_t, ArrayTimeSynchronizer::kRequestSize> received{};
    std::memcpy(received.data(), datagram, received.size());
    const auto answer = ArrayTimeSynchronizer::BuildResponse(received.data());
    if (ArrayTimeSynchronizer::ReadResponse(answer.data(), answer.size(), received) != Verdict::Accept)
      __builtin_trap();
  }
  return 0;
}
