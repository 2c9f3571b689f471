// Feeds arbitrary datagrams to the time synchronisation's readers. The datagram is read as the
// slave reads it (at most 24 bytes). An accepted response must be 24 bytes of "sync server
// response", whichever request it answers; a master's answer to an accepted request must be
// accepted.
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* datagram = data;
  const size_t length = std::min(size, ArrayTimeSynchronizer::kResponseSize);
  using Verdict = ArrayTimeSynchronizer::ResponseVerdict;
  const Verdict verdict = ArrayTimeSynchronizer::ReadResponse(datagram, length);
  if (verdict == Verdict::Accept) {
    if (length != ArrayTimeSynchronizer::kResponseSize || std::memcmp(datagram, "sync server response", 20) != 0) {
      __builtin_trap();
    }
  }
  if (verdict == Verdict::WrongLength && (length == ArrayTimeSynchronizer::kResponseSize || length < 20))
    __builtin_trap();
  // A master answers what it takes as a request; its answer is a response.
  const size_t requestLength = std::min(size, ArrayTimeSynchronizer::kRequestSize);
  if (requestLength == ArrayTimeSynchronizer::kRequestSize &&
      ArrayTimeSynchronizer::IsRequest(datagram, requestLength)) {
    std::array<uint8_t, ArrayTimeSynchronizer::kRequestSize> received{};
    std::memcpy(received.data(), datagram, received.size());
    const auto answer = ArrayTimeSynchronizer::BuildResponse(received.data());
    if (ArrayTimeSynchronizer::ReadResponse(answer.data(), answer.size()) != Verdict::Accept) __builtin_trap();
  }
  return 0;
}
