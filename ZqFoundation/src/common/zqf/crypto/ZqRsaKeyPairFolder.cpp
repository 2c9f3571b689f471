// Pass-phrase-protected RSA key pairs kept in a folder ("private.pem", "public.pem", "config.json").
#include <zqf/crypto/ZqCryptoUtils.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include "ZqOpenSsl.h"

#include <stdexcept>

using zqf::openssl::Owned;

namespace {

constexpr const char* kGenerateKeyPair = "static void ZqCryptoUtils::GenerateRsaPemKeyPair(const RsaKeyPairOptions &)";
// Gives a modulus of 512 bytes.
constexpr int kKeyPairBits = 4096;

}  // namespace

// Builds both PEM texts in memory first, then writes the two key files and finally config.json.
// Failures in OpenSSL surface as std::runtime_error, failures to write the key files as
// ZqException of kind Io.
void ZqCryptoUtils::GenerateRsaPemKeyPair(const RsaKeyPairOptions& options) {
  const std::filesystem::path& folder = options.folder;
  // Removes the folder with everything in it, so options.folder must not hold anything else worth
  // keeping.
  std::filesystem::remove_all(folder);
  // The folder and the private key are the user's alone from their creation on.
  ZqFileSystemUtils::CreatePrivateFolder(folder);

  std::string privatePem;
  std::string publicPem;
  {
    // The inner scope frees the OpenSSL key and both memory sinks before any file is written; only
    // the two strings outlive it.
    const Owned<EVP_PKEY> key = zqf::openssl::GenerateRsaKey(kKeyPairBits);
    if (!key) {
      throw std::runtime_error(std::string(kGenerateKeyPair) + ": Error generating RSA key pair");
    }
    Owned<BIO> privateSink(BIO_new(BIO_s_mem()));
    Owned<BIO> publicSink(BIO_new(BIO_s_mem()));
    if (!privateSink || !publicSink ||
        PEM_write_bio_PKCS8PrivateKey(privateSink.get(), key.get(), EVP_aes_256_cbc(), options.password.data(),
                                      static_cast<int>(options.password.size()), nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicSink.get(), key.get()) != 1) {
      ERR_clear_error();
      throw std::runtime_error(std::string(kGenerateKeyPair) + ": Error generating RSA key pair");
    }
    privatePem = zqf::openssl::SinkText(privateSink.get());
    publicPem = zqf::openssl::SinkText(publicSink.get());
  }

  const std::filesystem::path privatePath = folder / "private.pem";
  const std::filesystem::path publicPath = folder / "public.pem";
  try {
    // Enciphered, but still nobody else's business.
    ZqFileSystemUtils::CreatePrivateFile(privatePath);
    ZqIoUtils::WriteStringToFile(privatePem, privatePath);
    ZqIoUtils::WriteStringToFile(publicPem, publicPath);
  } catch (const std::exception&) {
    throw ZqException(ZqErrorKind::Io, std::string(kGenerateKeyPair) + ": Error generating RSA key pair");
  }

  // Written last, because HasRsaKeyPair and GetStoredRsaKey take config.json as the sign that a
  // pair exists. It stores the paths as built from options.folder, so after the folder is moved
  // they still name the old place.
  ZqKeyValueList config;
  config.Add(ZqKeyValuePair("privateKeyPath", ZqValue(privatePath.string())));
  config.Add(ZqKeyValuePair("publicKeyPath", ZqValue(publicPath.string())));
  ZqJsonWriter::WriteKeyValueList(config, ZqFileIoStream::Open(folder / "config.json", ZqStream::Mode::WriteTruncate),
                                  ZqJsonWriter::Pretty, ZqJsonWriter::None);
  ZqPrintMessage("RSA key pair generated in %s", folder.c_str());
}

// Returns the PEM texts as they lie on disk, so the private one is still enciphered and needs the
// password when it is loaded. A missing config.json gives nullopt without a log line.
std::optional<ZqCryptoUtils::StoredRsaKey> ZqCryptoUtils::GetStoredRsaKey(std::filesystem::path folder) {
  const std::filesystem::path configPath = folder / "config.json";
  if (!std::filesystem::exists(configPath)) {
    return std::nullopt;
  }
  // Parsing stands outside the try block, so an exception from it reaches the caller, whereas a
  // missing entry or key file that throws is logged and becomes nullopt.
  const auto config = ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(configPath, ZqStream::Mode::Read), -1);
  const ZqKeyValueList& list = config->GetKeyValueList();
  try {
    StoredRsaKey key;
    const std::string privatePath = list.Get("privateKeyPath").GetString();
    const std::string publicPath = list.Get("publicKeyPath").GetString();
    key.privateKey = ZqIoUtils::GetFileContentAsString(privatePath);
    key.publicKey = ZqIoUtils::GetFileContentAsString(publicPath);
    return key;
  } catch (const std::exception& e) {
    ZqPrintError("Error getting stored RSA key: %s", e.what());
    return std::nullopt;
  }
}

// Looks for config.json only; true does not promise that the two PEM files can be read.
bool ZqCryptoUtils::HasRsaKeyPair(std::filesystem::path folder) {
  return std::filesystem::is_directory(folder) && std::filesystem::exists(folder / "config.json");
}

// Removes the whole folder, not just the three files. A folder that does not exist is left at
// that, without an error.
void ZqCryptoUtils::DeleteRsaKeyPair(std::filesystem::path folder) {
  if (std::filesystem::exists(folder)) {
    std::filesystem::remove_all(folder);
  }
}
