#pragma once

#include <zqf/api/framework/ExternalApi.h>

#include <memory>

class RecordingManager;

namespace Api::EncryptionApi {

// "GenerateRsaKeyPair" (a key pair under the client's password: new recordings are encrypted),
// "HasRsaKeyPair", "DeleteRsaKeyPair" (new recordings are plain again) and
// "GetPasswordValidationRegex", at access level 100. The commands hold the manager weakly. Refusals
// are success replies with a "result" text; a key-pair change that failed is an error reply.
// Throws std::runtime_error for an empty manager, and the API's error for a name taken.
void RegisterCommands(const CommandCategory& category, ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager);

}  // namespace Api::EncryptionApi
