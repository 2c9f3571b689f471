/*
 * Checks the detached signature of an update against a set of public keys. The signature text has
 * exactly three lines: format, key fingerprint and Base64 signature. CheckSignature rebuilds the
 * signed message from the two digests and returns an empty string on success or the reason for
 * refusal.
 */
#include <zqf/update/SoftwareUpdateSignature.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqTrustedPublicKeys.h>

#include <stdexcept>
#include <vector>

namespace zqf::SoftwareUpdate {

namespace {

// Heads both the signature text and the signed message, so changing it invalidates existing
// signatures.
constexpr const char* kFormatLine = "zq-update-signature 1";

// The lines of the text, each without its line feed (and a carriage return before it); a last
// line feed ends the last line and starts none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Without a final line feed this moves past the end and stops the loop. Blank lines are kept:
    // "a\n\n" gives "a" and an empty line.
    at = end + 1;
  }
  return lines;
}

bool IsLowerHex(const std::string& text, size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string SignedMessage(const std::string& descriptionSha256, const std::string& payloadSha256) {
  // The signer must produce these bytes exactly, including the final line feed.
  std::string message = kFormatLine;
  message.append("\nupdate.json sha256 ").append(descriptionSha256);
  message.append("\necholoom-update.tgz sha256 ").append(payloadSha256).append("\n");
  return message;
}

std::string CheckSignature(const ZqTrustedPublicKeys& keys, const std::string& signatureText,
                           const std::string& descriptionSha256, const std::string& payloadSha256) {
  const std::string unreadable = "The update's signature cannot be read.";
  if (signatureText.size() > kMaxSignatureBytes) return unreadable;
  const std::vector<std::string> lines = Lines(signatureText);
  // rfind with position 0 tests for a prefix; the substr offsets 4 and 10 below are the lengths of
  // these prefixes.
  if (lines.size() != 3 || lines[0] != kFormatLine || lines[1].rfind("key ", 0) != 0 ||
      lines[2].rfind("signature ", 0) != 0) {
    return unreadable;
  }
  const std::string fingerprint = lines[1].substr(4);
  if (!IsLowerHex(fingerprint, 64)) return unreadable;
  std::string signature;
  try {
    signature = ZqCryptoUtils::Base64DecodeToString(lines[2].substr(10));
  } catch (const std::exception&) {
    return unreadable;
  }
  if (signature.empty()) return unreadable;
  // Asked before verifying, so that an unknown key and a changed update give different messages.
  if (!keys.Has(fingerprint)) return "The update is signed by a key that this unit does not trust.";
  if (!keys.Verify(fingerprint, SignedMessage(descriptionSha256, payloadSha256), signature)) {
    return "The update's signature does not match its description and payload: they were changed after signing.";
  }
  return {};
}

}  // namespace zqf::SoftwareUpdate
