// Digests of texts, streams and folder trees.
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include "ZqOpenSsl.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

using zqf::openssl::Owned;

namespace {

constexpr int64_t kChunkSize = 1024 * 1024;
constexpr ZqHashTypes kKinds[] = {ZqHashTypes::SHA1, ZqHashTypes::SHA256, ZqHashTypes::MD5};

const EVP_MD* DigestOf(ZqHashTypes kind) {
  switch (kind) {
    case ZqHashTypes::SHA1:
      return EVP_sha1();
    case ZqHashTypes::SHA256:
      return EVP_sha256();
    case ZqHashTypes::MD5:
      return EVP_md5();
    case ZqHashTypes::None:
      return nullptr;
  }
  throw ZqException(ZqErrorKind::InvalidInput, "unknown sha algorithm");
}

std::shared_ptr<ZqCryptoValue> NewDigestValue(ZqHashTypes kind) {
  switch (kind) {
    case ZqHashTypes::SHA1:
      return std::make_shared<ZqCryptoValueBuffer<20>>();
    case ZqHashTypes::SHA256:
      return std::make_shared<ZqCryptoValueBuffer<32>>();
    case ZqHashTypes::MD5:
      return std::make_shared<ZqCryptoValueBuffer<16>>();
    case ZqHashTypes::None:
      return nullptr;
  }
  throw ZqException(ZqErrorKind::InvalidInput, "unknown sha algorithm");
}

bool Has(ZqHashTypes mask, ZqHashTypes kind) { return (static_cast<int>(mask) & static_cast<int>(kind)) != 0; }

std::shared_ptr<ZqCryptoValue> Single(std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> digests, ZqHashTypes kind) {
  auto found = digests.find(kind);
  return found == digests.end() ? nullptr : found->second;
}

}  // namespace

struct ZqCryptoUtils::IncrementalSha::InternalIncrementalSha {
  ZqHashTypes kind;
  Owned<EVP_MD_CTX> context;
};

ZqCryptoUtils::IncrementalSha::IncrementalSha(ZqHashTypes kind) : mState(std::make_shared<InternalIncrementalSha>()) {
  const EVP_MD* digest = DigestOf(kind);
  mState->kind = kind;
  if (digest != nullptr) {
    mState->context.reset(EVP_MD_CTX_new());
    if (!mState->context || EVP_DigestInit_ex(mState->context.get(), digest, nullptr) != 1) {
      throw std::runtime_error("Failed to start digest: " + zqf::openssl::TakeErrorText());
    }
  }
}

void ZqCryptoUtils::IncrementalSha::AppendData(const char* data, size_t size) {
  if (mState->context && size > 0) {
    EVP_DigestUpdate(mState->context.get(), data, size);
  }
}

void ZqCryptoUtils::IncrementalSha::AppendData(std::shared_ptr<ZqDataBlock> block) {
  AppendData(static_cast<const char*>(std::as_const(*block).Data()), block->Size());
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::IncrementalSha::Finalize() {
  auto value = NewDigestValue(mState->kind);
  if (value) {
    EVP_DigestFinal_ex(mState->context.get(), value->Value(), nullptr);
  }
  return value;
}

std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> ZqCryptoUtils::CalculateHash(
    std::shared_ptr<ZqInputStream> stream, ZqHashTypes mask, ProgressFunction progress, double offset, double scale,
    KeepGoingFunction keepGoing) {
  std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> result;
  std::vector<std::pair<ZqHashTypes, IncrementalSha>> digests;
  for (ZqHashTypes kind : kKinds) {
    if (Has(mask, kind)) digests.emplace_back(kind, IncrementalSha(kind));
  }
  if (digests.empty()) {
    return result;
  }
  stream->SetReadPosition(0);
  // The chunk buffer only for a stream longer than one chunk: short texts are hashed often.
  std::vector<char> buffer;
  while (true) {
    const int64_t position = stream->GetReadPosition();
    const int64_t length = stream->Length();
    if (position + kChunkSize >= length || !keepGoing()) {
      break;
    }
    if (buffer.empty()) buffer.resize(static_cast<size_t>(kChunkSize));
    stream->Read(buffer.data(), kChunkSize);
    for (auto& digest : digests) digest.second.AppendData(buffer.data(), kChunkSize);
    if (progress) {
      progress(offset + static_cast<double>(stream->GetReadPosition()) * scale / static_cast<double>(length));
    }
  }
  if (!keepGoing()) {
    return result;
  }
  const int64_t rest = std::max<int64_t>(0, stream->Length() - stream->GetReadPosition());
  buffer.resize(static_cast<size_t>(std::max<int64_t>(rest, 1)));
  stream->Read(buffer.data(), rest);
  for (auto& digest : digests) {
    digest.second.AppendData(buffer.data(), static_cast<size_t>(rest));
    result[digest.first] = digest.second.Finalize();
  }
  return result;
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateSHA256(std::shared_ptr<ZqInputStream> stream,
                                                              ProgressFunction progress, double offset, double scale,
                                                              KeepGoingFunction keepGoing) {
  return Single(CalculateHash(stream, ZqHashTypes::SHA256, progress, offset, scale, keepGoing), ZqHashTypes::SHA256);
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateSHA1(std::shared_ptr<ZqInputStream> stream,
                                                            ProgressFunction progress, double offset, double scale,
                                                            KeepGoingFunction keepGoing) {
  return Single(CalculateHash(stream, ZqHashTypes::SHA1, progress, offset, scale, keepGoing), ZqHashTypes::SHA1);
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateMd5(std::shared_ptr<ZqInputStream> stream,
                                                           ProgressFunction progress, double offset, double scale,
                                                           KeepGoingFunction keepGoing) {
  return Single(CalculateHash(stream, ZqHashTypes::MD5, progress, offset, scale, keepGoing), ZqHashTypes::MD5);
}

std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> ZqCryptoUtils::CalculateHash(const std::string& text,
                                                                                   ZqHashTypes mask) {
  return CalculateHash(ZqBufferIoStream::Open(text), mask, nullptr, 0, 1, AlwaysKeepGoing);
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateSHA256(const std::string& text) {
  return CalculateSHA256(ZqBufferIoStream::Open(text), nullptr, 0, 1, AlwaysKeepGoing);
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateSHA1(const std::string& text) {
  return CalculateSHA1(ZqBufferIoStream::Open(text), nullptr, 0, 1, AlwaysKeepGoing);
}

std::shared_ptr<ZqCryptoValue> ZqCryptoUtils::CalculateMd5(const std::string& text) {
  return CalculateMd5(ZqBufferIoStream::Open(text), nullptr, 0, 1, AlwaysKeepGoing);
}

std::string ZqCryptoUtils::HashDirectory(std::string folder, ZqHashTypes kind, std::string prefix,
                                         ProgressFunction progress, double offset, double scale,
                                         KeepGoingFunction keepGoing) {
  const double total = static_cast<double>(ZqFileSystemUtils::GetFileSize(folder));
  std::vector<std::string> names = ZqFileSystemUtils::ListFolderContents(folder, false);
  std::sort(names.begin(), names.end());
  std::string text;
  double done = 0;
  for (const std::string& name : names) {
    if (!keepGoing()) {
      break;
    }
    const std::string path = folder + "/" + name;
    const std::string relativeName = prefix.empty() ? name : prefix + "/" + name;
    const double size = static_cast<double>(ZqFileSystemUtils::GetFileSize(path));
    const double entryOffset = offset + done * scale / total;
    const double entryScale = size * scale / total;
    if (ZqFileSystemUtils::IsFolder(path)) {
      text += HashDirectory(path, kind, relativeName, progress, entryOffset, entryScale, keepGoing);
    } else {
      std::shared_ptr<ZqInputStream> file = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
      std::shared_ptr<ZqCryptoValue> digest;
      if (kind == ZqHashTypes::SHA1) {
        digest = CalculateSHA1(file, progress, entryOffset, entryScale, keepGoing);
      } else if (kind == ZqHashTypes::SHA256) {
        digest = CalculateSHA256(file, progress, entryOffset, entryScale, keepGoing);
      } else if (kind == ZqHashTypes::MD5) {
        digest = CalculateMd5(file, progress, entryOffset, entryScale, keepGoing);
      }
      if (!digest) {
        break;  // stopped, or no single kind asked for
      }
      text += digest->HexValue() + " " + relativeName + "\n";
    }
    done += size;
  }
  return keepGoing() ? text : std::string();
}
