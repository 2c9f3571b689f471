// The signature entry of update archives: the exact message it covers, the texts that cannot be
// read as one, and the refusals for a stranger's key and for a signature over other digests
// (signatures by scripts/update-signing.py with our test keys).
#include <zqf/crypto/ZqTrustedPublicKeys.h>
#include <zqf/update/SoftwareUpdateSignature.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqUpdateArchives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace software_update_signature_test {

// Digests of the length that SHA-256 has in hex. The two differ, so a message that swapped them
// would not compare equal.
const std::string kDescription(64, 'd');
const std::string kPayload(64, 'e');

TEST(SoftwareUpdateSignatureTest, CoversTheDigestsOfDescriptionAndPayloadInAFixedText) {
  EXPECT_EQ(
      zqf::SoftwareUpdate::SignedMessage(kDescription, kPayload),
      "zq-update-signature 1\nupdate.json sha256 " + kDescription + "\necholoom-update.tgz sha256 " + kPayload + "\n");
}

TEST(SoftwareUpdateSignatureTest, RefusesTextsThatAreNoSignature) {
  const std::string unreadable = "The update's signature cannot be read.";
  const std::string key = "key " + std::string(64, 'a') + "\n";
  // Well formed, though made by no key: where the rest of the text is in order too, the check gets
  // as far as looking up the key.
  const std::string signature = "signature QUJD\n";
  struct Case {
    std::string what;
    std::string text;
  };
  // Each text departs from the accepted form in one respect, apart from the empty one, so a case
  // that passes points to the single rule that was lost.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"another format", "zq-update-signature 2\n" + key + signature},
      {"lines in another order", "zq-update-signature 1\n" + signature + key},
      {"a line more", "zq-update-signature 1\n" + key + signature + "more\n"},
      {"a short fingerprint", "zq-update-signature 1\nkey abc\n" + signature},
      {"an upper-case fingerprint", "zq-update-signature 1\nkey " + std::string(64, 'A') + "\n" + signature},
      {"no Base64", "zq-update-signature 1\n" + key + "signature ***\n"},
      {"an empty signature", "zq-update-signature 1\n" + key + "signature \n"},
      {"too long", "zq-update-signature 1\n" + key + "signature " + std::string(5000, 'A') + "\n"},
  };
  // With no trusted key at all, a text that could be read would be refused for its unknown key.
  // Getting the other message shows that the form is judged before the key.
  const ZqTrustedPublicKeys none;
  for (const Case& c : cases) {
    EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(none, c.text, kDescription, kPayload), unreadable) << c.what;
  }
  // Carriage returns before the line feeds are read past; the key is then simply unknown.
  EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(
                none, "zq-update-signature 1\r\nkey " + std::string(64, 'a') + "\r\nsignature QUJD\r\n", kDescription,
                kPayload),
            "The update is signed by a key that this unit does not trust.");
}

// A signature that scripts/update-signing.py makes holds for its archive's digests only.
TEST(SoftwareUpdateSignatureTest, HoldsOnlyForTheDigestsItWasMadeOver) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "service.py", "# the service\n");
  const std::filesystem::path archive =
      ZqMakeUpdateArchive({"signed", ZqUpdateDescription("product")}, folder / "archives", folder / "service.py");
  ASSERT_FALSE(archive.empty());
  const std::filesystem::path keys = ZqUpdateTrustedKeysFile(folder.Path());
  const ZqTrustedPublicKeys trusted = ZqTrustedPublicKeys::FromPem(ZqTestTempFolder::ReadFile(keys));
  // Two trusted keys are expected in the file; a key lost while reading would otherwise surface
  // later as a confusing refusal.
  ASSERT_EQ(trusted.Size(), 2u);
  // Hashes an archive entry with unzip and sha256sum instead of the code under test. sha256sum
  // prints 64 hex digits and then a file name, so the first 64 characters are the digest.
  const auto digest = [&](const std::string& entry) {
    return zqtest::RunForOutput("unzip -p " + archive.string() + " " + entry + " | sha256sum").output.substr(0, 64);
  };
  const std::string signature = zqtest::RunForOutput("unzip -p " + archive.string() + " update/update.sig").output;
  const std::string description = digest("update/update.json");
  const std::string payload = digest("update/echoloom-update.tgz");
  // An empty text is the success value of CheckSignature; a refusal returns its reason.
  EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(trusted, signature, description, payload), "");
  const std::string changed =
      "The update's signature does not match its description and payload: they were changed after signing.";
  // The right two digests in the wrong places: the signed message names the entry that each digest
  // belongs to, so swapping them must break the signature.
  EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(trusted, signature, payload, description), changed);
  // Here the description still matches and the payload alone differs, which shows that one wrong
  // digest is enough.
  EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(trusted, signature, description, kPayload), changed);
  // The signature and digests are the ones accepted above, so the refusal can come from the set of
  // keys alone.
  const ZqTrustedPublicKeys stranger =
      ZqTrustedPublicKeys::FromPem(ZqTestTempFolder::ReadFile(ZqUpdateSigningKeys(folder.Path()) / "stranger.pem"));
  EXPECT_EQ(zqf::SoftwareUpdate::CheckSignature(stranger, signature, description, payload),
            "The update is signed by a key that this unit does not trust.");
}

}  // namespace software_update_signature_test
