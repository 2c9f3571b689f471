#pragma once

// The key the source browser reads the open recording with, for its exports and its file report.
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <memory>
#include <string>
#include <variant>

namespace ZQLRecordingKey {

// The key the open recording was decrypted with; an unencrypted one is never asked.
inline MultiplexedInputStreams::PasswordOrDecryptionKey KeyOf(const std::shared_ptr<PlaybackStreamGroup>& group) {
  if (auto key = group ? group->GetDecryptionKey() : nullptr) {
    return key;
  }
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
}

}  // namespace ZQLRecordingKey
