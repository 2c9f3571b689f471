#pragma once

#include <string>

class ZqTrustedPublicKeys;

// The signature of a software update archive: the entry "update.sig" beside "update.json" (found,
// like the other entries, by a name that contains "/update.sig"). It is a text of three lines,
//
//   zq-update-signature 1
//   key <fingerprint of the signing key: SHA-256 of its DER public key, 64 lower-case hex digits>
//   signature <Base64 of the signature>
//
// over the message (each line ending in a line feed)
//
//   zq-update-signature 1
//   update.json sha256 <SHA-256 of the description's bytes, 64 lower-case hex digits>
//   echoloom-update.tgz sha256 <SHA-256 of the payload's bytes, 64 lower-case hex digits>
//
// made with an Ed25519 key, or an ECDSA key on P-256 (SHA-256, signature in DER).
// scripts/update-signing.py makes keys and signs archives. No state; any thread.
namespace zqf::SoftwareUpdate {

// Longest signature entry that is read.
inline constexpr size_t kMaxSignatureBytes = 4096;

// The message that the signature covers, from the two digests in hex.
std::string SignedMessage(const std::string& descriptionSha256, const std::string& payloadSha256);

// Empty when the signature text is by one of the keys and covers exactly the description and the
// payload of the digests; else the reason, for "Upload check failed. " to precede:
//   "The update's signature cannot be read."
//   "The update is signed by a key that this unit does not trust."
//   "The update's signature does not match its description and payload: they were changed after signing."
std::string CheckSignature(const ZqTrustedPublicKeys& keys, const std::string& signatureText,
                           const std::string& descriptionSha256, const std::string& payloadSha256);

}  // namespace zqf::SoftwareUpdate
