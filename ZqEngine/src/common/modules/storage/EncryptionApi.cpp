#include <modules/storage/EncryptionApi.h>

#include <core/recordingmanager/RecordingManager.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>

namespace Api::EncryptionApi {

namespace {

const char* const kResultTexts[] = {"Success", "CancelledDueToRunningRecording", "Timeout", "InvalidPassword"};

std::string ResultText(int32_t code) {
  if (code < 0 || code > 3) throw std::invalid_argument("Invalid recording manager result");
  return kResultTexts[code];
}

ZqKeyValueList TypeOf(const char* type) { return ZqKeyValueList("type", ZqValue(type)); }

ZqKeyValueList ResultSchema() {
  ZqValueList texts;
  for (const char* text : kResultTexts) texts.Add(ZqValue(text));
  return ZqKeyValueList("result", ZqValue(ZqKeyValueList("enum", ZqValue(texts))));
}

std::shared_ptr<RecordingManager> Lock(const std::weak_ptr<RecordingManager>& weak, const char* what) {
  std::shared_ptr<RecordingManager> manager = weak.lock();
  if (!manager)
    throw ZqException(ZqErrorKind::Unavailable, std::string("Recording manager not found, unable to ") + what);
  return manager;
}

}  // namespace

void RegisterCommands(const CommandCategory& category, ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager) {
  if (!recordingManager) {
    throw ZqException(ZqErrorKind::InvalidInput, "Recording manager not found, unable to register encryption commands");
  }
  const std::weak_ptr<RecordingManager> weak = recordingManager;
  const AccessLevel level = AccessLevel::Extended;

  ZqKeyValueList generateRequest;
  generateRequest.AddOrOverwrite({"description", "Generates an RSA key pair"});
  generateRequest.AddOrOverwrite({"properties", ZqKeyValueList("password", ZqValue(TypeOf("string")))});
  generateRequest.AddOrOverwrite({"required", ZqValueList(ZqValue("password"))});
  api.RegisterCommand("GenerateRsaKeyPair", ExternalApi::SyncHandler([weak](const ZqKeyValueList& message) {
                        const auto manager = Lock(weak, "safely enable encryption");
                        const int32_t code = manager->SetEncryptionPassword(message.Get("password").GetString());
                        return ZqKeyValueList("result", ZqValue(ResultText(code)));
                      }),
                      CommandDocumentation{"Generates an RSA key pair", category, generateRequest, ResultSchema()},
                      level, CommandOptions{});
  api.RegisterCommand("HasRsaKeyPair", ExternalApi::SyncHandler([weak](const ZqKeyValueList&) {
                        const auto manager = Lock(weak, "safely check if RSA key pair exists");
                        return ZqKeyValueList("hasRsaKeyPair", ZqValue(manager->HasEncryptionEnabled()));
                      }),
                      CommandDocumentation{"Checks if an RSA key pair exists", category, ZqKeyValueList(),
                                           ZqKeyValueList("hasRsaKeyPair", ZqValue(TypeOf("boolean")))},
                      level, CommandOptions{});
  api.RegisterCommand("DeleteRsaKeyPair", ExternalApi::SyncHandler([weak](const ZqKeyValueList&) {
                        const auto manager = Lock(weak, "safely delete RSA key");
                        return ZqKeyValueList("result", ZqValue(ResultText(manager->RemoveEncryptionPassword())));
                      }),
                      CommandDocumentation{"Deletes an RSA key pair", category, ZqKeyValueList(), ResultSchema()},
                      level, CommandOptions{});
  api.RegisterCommand("GetPasswordValidationRegex", ExternalApi::SyncHandler([](const ZqKeyValueList&) {
                        return ZqKeyValueList("regex", ZqValue(ZqCryptoUtils::GetPasswordRegexForEncryption()));
                      }),
                      CommandDocumentation{"Get the regex used internally for password validation", category,
                                           ZqKeyValueList(), ZqKeyValueList("regex", ZqValue(TypeOf("string")))},
                      level, CommandOptions{});
}

}  // namespace Api::EncryptionApi
