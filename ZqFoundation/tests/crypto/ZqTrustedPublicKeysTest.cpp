// Trusted public keys against the openssl tool: keys it makes are read (Ed25519 and P-256) or
// left out with their reason (other curves and algorithms, private keys, certificates), their
// fingerprints are the SHA-256 of the DER form that openssl writes, and signatures that openssl
// makes verify, while a changed message, a changed signature or another key's fingerprint do not.
#include <zqf/crypto/ZqTrustedPublicKeys.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_trusted_public_keys_test {

class ZqTrustedPublicKeysTest : public ::testing::Test {
 protected:
  // Makes "<name>.key" and "<name>.pem" with the genpkey options; the public key's PEM.
  std::string MakeKey(const std::string& name, const std::string& options) {
    const std::string key = (mFolder / (name + ".key")).string();
    const std::string pub = (mFolder / (name + ".pem")).string();
    EXPECT_EQ(zqtest::Run("openssl genpkey " + options + " -out " + key + " && openssl pkey -in " + key +
                          " -pubout -out " + pub)
                  .exitCode,
              0)
        << name;
    return ZqTestTempFolder::ReadFile(pub);
  }
  std::string FingerprintByOpenssl(const std::string& name) {
    const std::string output = zqtest::RunForOutput("openssl pkey -pubin -in " + (mFolder / (name + ".pem")).string() +
                                                    " -outform DER | sha256sum")
                                   .output;
    return output.substr(0, 64);
  }
  // The signature openssl makes over the message with the key (SHA-256 for ECDSA).
  std::string SignByOpenssl(const std::string& name, const std::string& message, bool ecdsa) {
    ZqTestTempFolder::WriteFile(mFolder / "message", message);
    const zqtest::CommandResult result =
        zqtest::RunForOutput("openssl pkeyutl -sign -rawin " + std::string(ecdsa ? "-digest sha256 " : "") + "-inkey " +
                             (mFolder / (name + ".key")).string() + " -in " + (mFolder / "message").string());
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
  }

  ZqTestTempFolder mFolder;
};

TEST_F(ZqTrustedPublicKeysTest, ReadsEd25519AndP256KeysAndNamesWhatItLeavesOut) {
  const std::string ed25519 = MakeKey("ed25519", "-algorithm ed25519");
  const std::string p256 = MakeKey("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  const std::string p384 = MakeKey("p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
  const std::string rsa = MakeKey("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
  const std::string ed448 = MakeKey("ed448", "-algorithm ed448");
  ASSERT_EQ(zqtest::Run("openssl req -x509 -new -subj /CN=test -days 1 -key " + (mFolder / "p256.key").string() +
                        " -out " + (mFolder / "certificate.pem").string())
                .exitCode,
            0);
  const std::string text = "A comment before the keys\n" + ed25519 + p384 +
                           ZqTestTempFolder::ReadFile(mFolder / "ed25519.key") + rsa +
                           ZqTestTempFolder::ReadFile(mFolder / "certificate.pem") + ed448 + p256;
  std::vector<std::string> skipped;
  const ZqTrustedPublicKeys keys = ZqTrustedPublicKeys::FromPem(text, &skipped);
  EXPECT_EQ(keys.Fingerprints(),
            (std::vector<std::string>{FingerprintByOpenssl("ed25519"), FingerprintByOpenssl("p256")}));
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"block 2: an EC key on the curve secp384r1, not P-256",
                                      "block 3: a private key (only public keys are read)", "block 4: an RSA key",
                                      "block 5: a \"CERTIFICATE\" block, not a public key", "block 6: an Ed448 key"}));
  skipped.clear();
  EXPECT_EQ(ZqTrustedPublicKeys::FromPem("", &skipped).Size(), 0u);
  EXPECT_TRUE(skipped.empty());
  const std::string damaged = "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n" + ed25519;
  EXPECT_EQ(ZqTrustedPublicKeys::FromPem(damaged, &skipped).Size(), 0u);
  EXPECT_EQ(skipped, std::vector<std::string>{"block 1: does not decode; no later block is read"});
}

TEST_F(ZqTrustedPublicKeysTest, VerifiesWhatOpensslSignsAndNothingElse) {
  const std::string text =
      MakeKey("ed25519", "-algorithm ed25519") + MakeKey("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  MakeKey("stranger", "-algorithm ed25519");
  const ZqTrustedPublicKeys keys = ZqTrustedPublicKeys::FromPem(text);
  ASSERT_EQ(keys.Size(), 2u);
  const std::string message = "zq-update-signature 1\nthe message\n";
  for (const auto& [name, ecdsa] : {std::pair{std::string("ed25519"), false}, std::pair{std::string("p256"), true}}) {
    SCOPED_TRACE(name);
    const std::string fingerprint = FingerprintByOpenssl(name);
    const std::string signature = SignByOpenssl(name, message, ecdsa);
    EXPECT_TRUE(keys.Has(fingerprint));
    EXPECT_TRUE(keys.Verify(fingerprint, message, signature));
    EXPECT_FALSE(keys.Verify(fingerprint, message + " ", signature));
    std::string changed = signature;
    changed[changed.size() / 2] ^= 0x10;
    EXPECT_FALSE(keys.Verify(fingerprint, message, changed));
    EXPECT_FALSE(keys.Verify(fingerprint, message, ""));
    EXPECT_FALSE(keys.Verify(fingerprint, message, signature.substr(0, signature.size() - 1)));
  }
  // A key that is not among them, whose signature is right.
  const std::string stranger = FingerprintByOpenssl("stranger");
  EXPECT_FALSE(keys.Has(stranger));
  EXPECT_FALSE(keys.Verify(stranger, message, SignByOpenssl("stranger", message, false)));
  // One trusted key's fingerprint with the other's signature.
  EXPECT_FALSE(keys.Verify(FingerprintByOpenssl("ed25519"), message, SignByOpenssl("p256", message, true)));
}

}  // namespace zq_trusted_public_keys_test
