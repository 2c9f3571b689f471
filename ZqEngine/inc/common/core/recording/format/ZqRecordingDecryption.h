#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

class ZqCryptoValue;

// How a recording reader is given the password or key of an encrypted recording. The reader
// interface names these types as its own (MultiplexedInputStreams::PasswordOrDecryptionKey);
// they live here so that the recording-file helpers can be declared without the reader.

// What a password callback returns when the user cancels.
struct ZqPasswordCallbackCancellation {
  bool operator==(const ZqPasswordCallbackCancellation&) const = default;
};
// Called with a text describing the recording; answers the password or the cancellation.
using ZqPasswordCallback = std::function<std::variant<std::string, ZqPasswordCallbackCancellation>(std::string)>;
// A password callback, which readers call only for a recording stored encrypted, or an already
// known decryption key.
using ZqPasswordOrDecryptionKey = std::variant<ZqPasswordCallback, std::shared_ptr<ZqCryptoValue>>;
