#pragma once

#include <zqf/crypto/ZqCipher.h>
#include <zqf/crypto/ZqHashTypes.h>
#include <zqf/crypto/ZqTlsCertificateStatus.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

class ZqCryptoValue;
class ZqDataBlock;
class ZqInputStream;
class ZqOutputStream;
class ZqStreamCipherInputStream;
class ZqStreamCipherOutputStream;

// Stateless crypto services: text encodings, random values, checksums, the password rule,
// cipher streams, digests, RSA key files and certificates, and protected resources. Every
// operation may run on any thread.
class ZqCryptoUtils {
 public:
  // Progress as offset + done × scale / total; may be empty.
  using ProgressFunction = std::function<void(double)>;
  // Answers false when the work is to stop; must not be empty.
  using KeepGoingFunction = std::function<bool()>;

  // ---- Encodings, random values, checksums, password rule

  // Standard Base64 with "=" padding and no line breaks.
  static std::string Base64Encode(const void* data, size_t size);
  static std::string Base64Encode(std::string text);
  static std::string Base64Encode(std::shared_ptr<const ZqDataBlock> block);
  // Throws std::runtime_error for a length that is not a multiple of 4 or text that does not
  // decode to the expected number of bytes.
  static std::unique_ptr<ZqDataBlock> Base64DecodeToDataBlock(const std::string& text);
  static std::string Base64DecodeToString(const std::string& text);
  // Shape only: non-empty, a multiple of 4 long, no blank, tab, carriage return or line feed.
  static bool IsBase64Encoded(const std::string& text);

  // `length` printable ASCII characters drawn uniformly from the system's secure source.
  static std::string GetRandom(int length);

  // CRC-32 of IEEE 802.3, continuing from `previous` (0 to start).
  static uint32_t CalculateCRC32_1ByteAtOnce(const void* data, size_t size, uint32_t previous);
  // Adler-32 of RFC 1950.
  static uint32_t CalculateAdler32(unsigned char* data, size_t size);

  // The pattern of acceptable encryption passwords: 8 to 64 bytes, no apostrophe or double quote.
  static std::string GetPasswordRegexForEncryption();
  // True when the password BREAKS the rule.
  static bool ValidatePasswordForEncryption(const std::string& password);

  // ---- Cipher streams

  // Throws std::runtime_error for an unknown cipher.
  static std::shared_ptr<ZqStreamCipherInputStream> GetInputStreamForCipher(ZqCipher cipher,
                                                                            std::shared_ptr<ZqCryptoValue> key,
                                                                            std::shared_ptr<ZqInputStream> source);
  // Only AES128CBC_PKCS7Padding can be written; `iv` may be empty (a random one is chosen).
  static std::shared_ptr<ZqStreamCipherOutputStream> GetOutputStreamForCipher(ZqCipher cipher,
                                                                              std::shared_ptr<ZqCryptoValue> key,
                                                                              std::shared_ptr<ZqOutputStream> target,
                                                                              std::shared_ptr<ZqCryptoValue> iv);
  static std::list<ZqCipher> ListSupportedCiphersForStreams();
  static std::string GetCipherNameString(ZqCipher cipher);

  // ---- Digests

  // A digest fed piece by piece. Copies share one running state; used by one thread at a time.
  class IncrementalSha {
   public:
    // std::runtime_error "unknown sha algorithm" for a kind other than None, SHA1, SHA256, MD5.
    explicit IncrementalSha(ZqHashTypes kind);
    void AppendData(const char* data, size_t size);
    void AppendData(std::shared_ptr<ZqDataBlock> block);
    // The digest of everything appended; null for kind None. Called once.
    std::shared_ptr<ZqCryptoValue> Finalize();

   private:
    struct InternalIncrementalSha;
    std::shared_ptr<InternalIncrementalSha> mState;
  };

  // Every digest asked for in `mask` (bits 1, 2, 4), from one pass over the whole stream from
  // its first byte, read in 1 MiB chunks. Empty when the mask asks for none or the work was
  // stopped. Stream errors pass through.
  static std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> CalculateHash(
      std::shared_ptr<ZqInputStream> stream, ZqHashTypes mask, ProgressFunction progress, double offset, double scale,
      KeepGoingFunction keepGoing = AlwaysKeepGoing);
  // One digest of the stream, or null when the work was stopped.
  static std::shared_ptr<ZqCryptoValue> CalculateSHA256(std::shared_ptr<ZqInputStream> stream,
                                                        ProgressFunction progress, double offset, double scale,
                                                        KeepGoingFunction keepGoing = AlwaysKeepGoing);
  static std::shared_ptr<ZqCryptoValue> CalculateSHA1(std::shared_ptr<ZqInputStream> stream, ProgressFunction progress,
                                                      double offset, double scale,
                                                      KeepGoingFunction keepGoing = AlwaysKeepGoing);
  static std::shared_ptr<ZqCryptoValue> CalculateMd5(std::shared_ptr<ZqInputStream> stream, ProgressFunction progress,
                                                     double offset, double scale,
                                                     KeepGoingFunction keepGoing = AlwaysKeepGoing);
  // The same over the bytes of a text.
  static std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> CalculateHash(const std::string& text, ZqHashTypes mask);
  static std::shared_ptr<ZqCryptoValue> CalculateSHA256(const std::string& text);
  static std::shared_ptr<ZqCryptoValue> CalculateSHA1(const std::string& text);
  static std::shared_ptr<ZqCryptoValue> CalculateMd5(const std::string& text);

  // One line "<hex digest> <relative name>\n" per file below `folder` (hidden entries left out),
  // depth first, names in byte order; names are prefixed with `prefix` and "/" when it is not
  // empty. Empty when stopped or when `kind` is not exactly one of SHA1, SHA256 and MD5.
  static std::string HashDirectory(std::string folder, ZqHashTypes kind, std::string prefix,
                                   ProgressFunction progress = NoProgress, double offset = 0, double scale = 1,
                                   KeepGoingFunction keepGoing = AlwaysKeepGoing);

  // ---- RSA keys and certificates

  struct RsaKeyPairOptions {
    std::string password;  // pass phrase of the private key file
    std::filesystem::path folder;
  };
  struct StoredRsaKey {
    std::string publicKey;   // PEM text of "public.pem"
    std::string privateKey;  // PEM text of "private.pem", still enciphered
  };
  // An empty field is left out of the subject.
  struct CertificateOptions {
    std::string country;
    std::string state;
    std::string locality;
    std::string organization;
    std::string organizationalUnit;
    std::string commonName;
  };

  // A new RSA private key (exponent 65537) as unenciphered PKCS#1 PEM text.
  static std::string GenerateRsaKey(int bits);
  // The public key (SubjectPublicKeyInfo PEM text) of an unenciphered private key's PEM text.
  // Throws std::runtime_error when the text holds no private key; the key is never logged.
  static std::string PublicKeyPemOfPrivateKey(const std::string& privateKeyPem);
  // Replaces `folder` by a key pair folder: "private.pem" (4096-bit RSA, PKCS#8 enciphered with
  // AES-256-CBC under the password), "public.pem" and "config.json". The folder (0700) and
  // "private.pem" (0600) are the user's alone from their creation on.
  static void GenerateRsaPemKeyPair(const RsaKeyPairOptions& options);
  // The PEM texts of a key pair folder; nothing when there is none or its files cannot be read.
  static std::optional<StoredRsaKey> GetStoredRsaKey(std::filesystem::path folder);
  static bool HasRsaKeyPair(std::filesystem::path folder);
  static void DeleteRsaKeyPair(std::filesystem::path folder);
  // A PEM PKCS#10 request signed with SHA-256 by the unenciphered private key.
  static std::string GenerateCertificateSigningRequest(const std::string& privateKeyPem,
                                                       const CertificateOptions& options);
  // True when the certificate's public key belongs to the private key.
  static bool CheckCertificateAgainstPrivateKey(const std::string& certificatePem, const std::string& privateKeyPem,
                                                const std::string& password);
  static ZqTlsCertificateStatus GetCertificateStatus(const std::string& certificatePem);

  // ---- Protected resources (enciphered with the resource key in the length-header layout)

  // A protected file found through an index.
  class ProtectedFile {
   public:
    ProtectedFile(std::string name, std::filesystem::path storedPath);
    std::string FileName() const { return mName; }
    const std::filesystem::path& StoredPath() const { return mStoredPath; }
    // The plaintext as a stream; its Length() is the plaintext length.
    std::shared_ptr<ZqInputStream> Open() const;

   private:
    std::string mName;
    std::filesystem::path mStoredPath;
  };

  // The virtual name of the flat index file of a protected folder.
  static constexpr const char* kProtectedResourceIndexName = "index.json";
  // The virtual name of the nested index of a virtual folder: an object whose keys are the file
  // names (value: the stored name) and sub-folder names (value: the sub-folder's object).
  static constexpr const char* kVirtualFolderIndexName = "rootIndex.json";

  // The resource key as 32 hexadecimal digits (the build setting ZQ_PROTECTED_RESOURCE_KEY).
  static std::string GetCryptoString();
  // The stored name of a virtual path: the lower-case hexadecimal SHA-1 of its bytes.
  static std::string GetHashedFilenameForFilepath(const std::string& path);
  // `resourceDirectory` is a folder text ending with its separator. Name -> stored name.
  static std::map<std::string, std::string> ListFilesInVirtualFolder(std::string resourceDirectory,
                                                                     std::string virtualFolder);
  static std::list<std::string> ListFoldersInVirtualFolder(std::string resourceDirectory, std::string virtualFolder);
  // The files listed by the flat index of a resource folder.
  static std::list<ProtectedFile> ListFilenamesInProtectedResourceDir(const std::filesystem::path& relativeDirectory);

 private:
  static bool AlwaysKeepGoing() { return true; }
  static void NoProgress(double) {}
};
