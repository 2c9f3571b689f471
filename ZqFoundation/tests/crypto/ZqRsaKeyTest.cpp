#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqRsaKey.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace {

std::string PublicPemOf(const std::string& privatePem) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "key.pem", privatePem);
  const auto result = zqtest::Run("openssl pkey -pubout -in " + zqtest::Quoted((folder / "key.pem").string()));
  return result.exitCode == 0 ? result.output : std::string();
}

// One 2048-bit key for the whole program: generating keys is slow.
const std::string& PrivatePem() {
  static const std::string pem = ZqCryptoUtils::GenerateRsaKey(2048);
  return pem;
}

std::shared_ptr<ZqInputStream> Data(const std::string& text) { return ZqBufferIoStream::Open(text); }

TEST(ZqRsaKeyTest, GeneratedKeyIsPkcs1Pem) {
  EXPECT_EQ(PrivatePem().rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  auto key = ZqRsaKey::LoadFromPem(PrivatePem(), nullptr);
  EXPECT_TRUE(key->CanSign());
  EXPECT_EQ(key->SignatureSizeInBytes(), 256);
}

TEST(ZqRsaKeyTest, SignsAndVerifies) {
  auto key = ZqRsaKey::LoadFromPem("\n\n  " + PrivatePem() + "   \n", []() -> std::string {
    ADD_FAILURE() << "an unenciphered key needs no pass phrase";
    return "";
  });
  const auto signature = key->Sign(Data("the data"), ZqHashTypes::SHA256);
  EXPECT_EQ(signature->Size(), 256u);
  EXPECT_TRUE(key->VerifySignature(Data("the data"), signature, ZqHashTypes::SHA256));
  EXPECT_FALSE(key->VerifySignature(Data("the data"), signature, ZqHashTypes::SHA1));
  EXPECT_FALSE(key->VerifySignature(Data("the dada"), signature, ZqHashTypes::SHA256));
  EXPECT_FALSE(
      key->VerifySignature(Data("the data"), std::make_shared<ZqCryptoValueHeapBuffer>(3), ZqHashTypes::SHA256));
  const auto sha1 = key->Sign(Data("the data"), ZqHashTypes::SHA1);
  EXPECT_TRUE(key->VerifySignature(Data("the data"), sha1, ZqHashTypes::SHA1));
  EXPECT_THROW(key->Sign(Data("x"), ZqHashTypes::MD5), std::invalid_argument);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { key->VerifySignature(Data("x"), sha1, ZqHashTypes::MD5); }),
            "ZqRsaKey::VerifySignature. Unsupported hashType requested");
}

TEST(ZqRsaKeyTest, PublicKeyVerifiesAndWrapsButDoesNotSign) {
  ZQ_REQUIRE_TOOL("openssl");
  auto privateKey = ZqRsaKey::LoadFromPem(PrivatePem(), nullptr);
  auto publicKey = ZqRsaKey::LoadFromPem(PublicPemOf(PrivatePem()), nullptr);
  EXPECT_FALSE(publicKey->CanSign());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { publicKey->Sign(Data("x"), ZqHashTypes::SHA256); }),
            "virtual std::shared_ptr<ZqCryptoValue> ZqRsaKey::Sign(std::shared_ptr<ZqInputStream>, ZqHashTypes) A "
            "public key cannot be used for signing.");
  const auto signature = privateKey->Sign(Data("payload"), ZqHashTypes::SHA256);
  EXPECT_TRUE(publicKey->VerifySignature(Data("payload"), signature, ZqHashTypes::SHA256));
  std::shared_ptr<const ZqDataBlock> secret = ZqHeapDataBlock::CreateFromString("0123456789abcdef");
  const auto wrapped = publicKey->Encrypt(secret);
  EXPECT_EQ(wrapped->Size(), 256u);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { publicKey->Decrypt(wrapped); }), "Cannot decrypt with public key");
  const auto unwrapped = privateKey->Decrypt(wrapped);
  EXPECT_EQ(zqtest::BytesOf(*unwrapped), "0123456789abcdef");
}

TEST(ZqRsaKeyTest, PublicKeyOfAPrivateKeyIsOpensslsPublicKey) {
  ZQ_REQUIRE_TOOL("openssl");
  EXPECT_EQ(ZqCryptoUtils::PublicKeyPemOfPrivateKey(PrivatePem()), PublicPemOf(PrivatePem()));
  EXPECT_THROW(ZqCryptoUtils::PublicKeyPemOfPrivateKey(PublicPemOf(PrivatePem())), std::runtime_error);
  EXPECT_THROW(ZqCryptoUtils::PublicKeyPemOfPrivateKey("not a key"), std::runtime_error);
}

TEST(ZqRsaKeyTest, WrappingLimitsAndDamage) {
  auto key = ZqRsaKey::LoadFromPem(PrivatePem(), nullptr);
  std::shared_ptr<const ZqDataBlock> largest = ZqHeapDataBlock::CreateFromString(std::string(256 - 42, 'k'));
  std::shared_ptr<const ZqDataBlock> tooLarge = ZqHeapDataBlock::CreateFromString(std::string(256 - 41, 'k'));
  EXPECT_EQ(key->Decrypt(key->Encrypt(largest))->Size(), 214u);
  EXPECT_THROW(key->Encrypt(tooLarge), std::runtime_error);
  std::shared_ptr<const ZqDataBlock> empty = ZqHeapDataBlock::Create(0);
  EXPECT_EQ(key->Decrypt(key->Encrypt(empty))->Size(), 0u);
  auto damaged = ZqHeapDataBlock::Copy(key->Encrypt(largest));
  static_cast<char*>(damaged->Data())[100] ^= 1;
  EXPECT_THROW(key->Decrypt(damaged), std::out_of_range);
  EXPECT_THROW(key->Decrypt(ZqHeapDataBlock::CreateFromString("short")), std::runtime_error);
}

TEST(ZqRsaKeyTest, RefusesUnreadableKeys) {
  const std::string prefix =
      "static std::unique_ptr<ZqRsaKey> ZqRsaKey::LoadFromPem(const std::string &, std::function<std::string ()>) "
      "Failed to load key. OpenSSL error: ";
  for (const std::string& text : {std::string("not a key"), std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END "
                                                                        "PRIVATE KEY-----\n")}) {
    const std::string message = ZqErrorText<std::runtime_error>([&] { ZqRsaKey::LoadFromPem(text, nullptr); });
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  }
}

TEST(ZqRsaKeyTest, OpensslVerifiesOurSignatures) {
  ZQ_REQUIRE_TOOL("openssl");
  ZqTestTempFolder folder;
  auto key = ZqRsaKey::LoadFromPem(PrivatePem(), nullptr);
  const std::string data(100000, 'd');
  ZqTestTempFolder::WriteFile(folder / "data.bin", data);
  ZqTestTempFolder::WriteFile(folder / "public.pem", PublicPemOf(PrivatePem()));
  for (const auto& [kind, name] : {std::pair{ZqHashTypes::SHA256, "-sha256"}, std::pair{ZqHashTypes::SHA1, "-sha1"}}) {
    const auto signature = key->Sign(Data(data), kind);
    ZqTestTempFolder::WriteFile(folder / "data.sig",
                                std::string(reinterpret_cast<const char*>(signature->Value()), signature->Size()));
    const auto result = zqtest::Run("openssl dgst " + std::string(name) + " -verify " +
                                    zqtest::Quoted((folder / "public.pem").string()) + " -signature " +
                                    zqtest::Quoted((folder / "data.sig").string()) + " " +
                                    zqtest::Quoted((folder / "data.bin").string()));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Verified OK"), std::string::npos) << result.output;
  }
}

TEST(ZqRsaKeyTest, SigningRequestsPassOpensslReqVerify) {
  ZQ_REQUIRE_TOOL("openssl");
  ZqTestTempFolder folder;
  ZqCryptoUtils::CertificateOptions all{"DE", "Berlin", "Mitte", "Example AG", "Acoustics", "camera.example"};
  const std::string request = ZqCryptoUtils::GenerateCertificateSigningRequest(PrivatePem(), all);
  ZqTestTempFolder::WriteFile(folder / "request.pem", request);
  const auto result = zqtest::Run("openssl req -verify -noout -subject -nameopt oneline -in " +
                                  zqtest::Quoted((folder / "request.pem").string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("verify OK"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("C = DE, ST = Berlin, L = Mitte, O = Example AG, OU = Acoustics, CN = camera.example"),
            std::string::npos)
      << result.output;

  ZqCryptoUtils::CertificateOptions nameOnly;
  nameOnly.commonName = "only";
  ZqTestTempFolder::WriteFile(folder / "only.pem",
                              ZqCryptoUtils::GenerateCertificateSigningRequest(PrivatePem(), nameOnly));
  const auto only = zqtest::Run("openssl req -verify -noout -subject -nameopt oneline -in " +
                                zqtest::Quoted((folder / "only.pem").string()));
  EXPECT_NE(only.output.find("subject=CN = only"), std::string::npos) << only.output;

  const std::string signature =
      "static std::string ZqCryptoUtils::GenerateCertificateSigningRequest(const std::string &, const "
      "CertificateOptions &)";
  ZqCryptoUtils::CertificateOptions badCountry;
  badCountry.country = "Germany";
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { ZqCryptoUtils::GenerateCertificateSigningRequest(PrivatePem(), badCountry); }),
            signature + ": Error setting option: country");
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { ZqCryptoUtils::GenerateCertificateSigningRequest("junk", nameOnly); }),
      signature + ": Error generating CSR");
}

TEST(ZqRsaKeyTest, CertificateChecksAndStatus) {
  ZQ_REQUIRE_TOOL("openssl");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "key.pem", PrivatePem());
  const auto made = zqtest::Run("openssl req -x509 -new -key " + zqtest::Quoted((folder / "key.pem").string()) +
                                " -subj '/C=DE/O=Example/CN=host' -days 30 -set_serial 1 -out " +
                                zqtest::Quoted((folder / "cert.pem").string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string certificate = ZqTestTempFolder::ReadFile(folder / "cert.pem");
  EXPECT_TRUE(ZqCryptoUtils::CheckCertificateAgainstPrivateKey(certificate, PrivatePem(), ""));
  const std::string otherKey = ZqCryptoUtils::GenerateRsaKey(1024);
  EXPECT_FALSE(ZqCryptoUtils::CheckCertificateAgainstPrivateKey(certificate, otherKey, ""));
  const std::string check =
      "static bool ZqCryptoUtils::CheckCertificateAgainstPrivateKey(const std::string &, const std::string &, const "
      "std::string &)";
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { ZqCryptoUtils::CheckCertificateAgainstPrivateKey(certificate, "x", ""); }),
      check + ": Error reading private key");
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { ZqCryptoUtils::CheckCertificateAgainstPrivateKey("x", PrivatePem(), ""); }),
      check + ": Error reading certificate");

  const ZqTlsCertificateStatus status = ZqCryptoUtils::GetCertificateStatus(certificate);
  EXPECT_EQ(status.subject, "C = DE, O = Example, CN = host");
  EXPECT_EQ(status.issuer, status.subject);
  EXPECT_EQ(status.notBefore.substr(status.notBefore.size() - 4), " GMT") << status.notBefore;
  const auto dates =
      zqtest::Run("openssl x509 -noout -startdate -enddate -in " + zqtest::Quoted((folder / "cert.pem").string()));
  EXPECT_NE(dates.output.find("notBefore=" + status.notBefore), std::string::npos) << dates.output;
  EXPECT_NE(dates.output.find("notAfter=" + status.notAfter), std::string::npos) << dates.output;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqCryptoUtils::GetCertificateStatus("nope"); }),
            "static ZqTlsCertificateStatus ZqCryptoUtils::GetCertificateStatus(const std::string &): Error reading "
            "certificate");
}

// One 4096-bit key pair folder, as the recording manager makes it.
TEST(ZqRsaKeyPairTest, KeyPairFolder) {
  ZQ_REQUIRE_TOOL("openssl");
  ZqTestTempFolder root;
  const auto folder = root / "encryption";
  std::filesystem::create_directories(folder);
  ZqTestTempFolder::WriteFile(folder / "stale.txt", "old");
  const std::string password = "correct horse 8";
  // With an open umask the modes show what the folder and the private key were created with.
  const mode_t previousMask = ::umask(0);
  ZqCryptoUtils::GenerateRsaPemKeyPair({password, folder});
  ::umask(previousMask);
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "private.pem"), 0600u);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "private.pem", "public.pem"}));
  EXPECT_TRUE(ZqCryptoUtils::HasRsaKeyPair(folder));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "config.json"),
            "{\n    \"privateKeyPath\": \"" + (folder / "private.pem").string() + "\",\n    \"publicKeyPath\": \"" +
                (folder / "public.pem").string() + "\"\n}\n");

  const auto stored = ZqCryptoUtils::GetStoredRsaKey(folder);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->privateKey.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(stored->publicKey.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  int asked = 0;
  auto key = ZqRsaKey::LoadFromPem(stored->privateKey, [&] {
    ++asked;
    return password;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(key->CanSign());
  EXPECT_EQ(key->SignatureSizeInBytes(), 512);
  EXPECT_THROW(ZqRsaKey::LoadFromPem(stored->privateKey, [] { return std::string("wrong pass"); }), std::runtime_error);

  // Content keys wrapped for encrypted recordings.
  auto publicKey = ZqRsaKey::LoadFromPem(stored->publicKey, nullptr);
  std::shared_ptr<const ZqDataBlock> contentKey = ZqHeapDataBlock::CreateFromString(std::string(16, 'c'));
  const auto wrapped = publicKey->Encrypt(contentKey);
  EXPECT_EQ(wrapped->Size(), 512u);
  EXPECT_EQ(key->Decrypt(wrapped)->Size(), 16u);
  EXPECT_NO_THROW(publicKey->Encrypt(ZqHeapDataBlock::CreateFromString(std::string(470, 'x'))));
  EXPECT_THROW(publicKey->Encrypt(ZqHeapDataBlock::CreateFromString(std::string(471, 'x'))), std::runtime_error);

  const auto opened = zqtest::Run("openssl pkey -noout -passin pass:" + zqtest::Quoted(password) + " -in " +
                                  zqtest::Quoted((folder / "private.pem").string()));
  EXPECT_EQ(opened.exitCode, 0) << opened.output;
  const auto wrong =
      zqtest::Run("openssl pkey -noout -passin pass:nope -in " + zqtest::Quoted((folder / "private.pem").string()));
  EXPECT_NE(wrong.exitCode, 0);
  const auto text = zqtest::Run("openssl pkey -noout -text -passin pass:" + zqtest::Quoted(password) + " -in " +
                                zqtest::Quoted((folder / "private.pem").string()));
  EXPECT_NE(text.output.find("4096 bit"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("65537"), std::string::npos);

  ZqTestTempFolder::WriteFile(folder / "public.pem.moved", "");
  std::filesystem::remove(folder / "public.pem");
  EXPECT_FALSE(ZqCryptoUtils::GetStoredRsaKey(folder));
  ZqCryptoUtils::DeleteRsaKeyPair(folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(ZqCryptoUtils::HasRsaKeyPair(folder));
  EXPECT_FALSE(ZqCryptoUtils::GetStoredRsaKey(folder));
  ZqCryptoUtils::DeleteRsaKeyPair(folder);
}

}  // namespace
