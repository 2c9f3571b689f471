#pragma once

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <optional>

namespace rectest {

// The key pair folder the real generator makes for the password, made once per build (in the test
// cache) and copied into place after: generating 4096 bits takes seconds. Generated in place
// where there is no cache.
inline void GenerateKeyPairFromCache(const ZqCryptoUtils::RsaKeyPairOptions& options) {
  const std::optional<std::filesystem::path> cached =
      ZqTestCache::Entry("rsa-key-pair-" + ZqTestCache::Hash(options.password), [&](const std::filesystem::path& into) {
        ZqCryptoUtils::GenerateRsaPemKeyPair({options.password, into / "key"});
        return ZqCryptoUtils::HasRsaKeyPair(into / "key");
      });
  if (!cached) {
    ZqCryptoUtils::GenerateRsaPemKeyPair(options);
    return;
  }
  std::filesystem::remove_all(options.folder);
  std::filesystem::create_directories(options.folder);
  std::filesystem::permissions(options.folder, std::filesystem::perms::owner_all);
  // The private key keeps its owner-only mode in the copy.
  std::filesystem::copy_file(*cached / "key" / "private.pem", options.folder / "private.pem");
  std::filesystem::copy_file(*cached / "key" / "public.pem", options.folder / "public.pem");
  const ZqKeyValueList config{{"privateKeyPath", (options.folder / "private.pem").string()},
                              {"publicKeyPath", (options.folder / "public.pem").string()}};
  ZqTestTempFolder::WriteFile(options.folder / "config.json",
                              ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).ToJson(config));
}

}  // namespace rectest
