#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

class ZqCryptoValue;

// The reader interface of a recording. Only what the stream pipeline needs so far: how a reader
// of an encrypted recording is given its password or key. The readers come with the recording
// formats.
class MultiplexedInputStreams {
 public:
  // What a password callback returns when the user cancels.
  struct PasswordCallbackCancellation {};
  // Called with a text describing the recording; answers the password or the cancellation.
  using PasswordCallback = std::function<std::variant<std::string, PasswordCallbackCancellation>(std::string)>;
  // A password callback, which readers call only for a recording stored encrypted, or an
  // already known decryption key.
  using PasswordOrDecryptionKey = std::variant<PasswordCallback, std::shared_ptr<ZqCryptoValue>>;

  virtual ~MultiplexedInputStreams() = default;
};
