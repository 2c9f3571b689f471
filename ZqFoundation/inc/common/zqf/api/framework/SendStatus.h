#pragma once

#include <functional>
#include <utility>

namespace Api {

// What a receiver of outgoing API messages answers for one message: a question the sender may
// ask later, whether that message has been written. Empty when nothing was sent (no receiver,
// or a receiver that dropped it). Copies share the question; asking is as thread-safe as the
// receiver's function.
class SendStatus {
 public:
  SendStatus() = default;
  explicit SendStatus(std::function<bool()> written) : written_(std::move(written)) {}

  // False for an empty status.
  bool WasSent() const { return static_cast<bool>(written_); }
  // Whether the receiver has written the message by now; false for an empty status.
  bool IsWritten() const { return written_ && written_(); }

 private:
  std::function<bool()> written_;
};

}  // namespace Api
