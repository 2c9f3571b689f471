/*
 * Maps request paths to files below a root, using a real temporary folder tree with one file
 * outside it. A table pairs each path with the full file path expected, or with no value where the
 * resolver must refuse.
 */
#include <shell/webmessage/ZQLWebFileResolver.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zqlweb_file_resolver_test {

namespace fs = std::filesystem;

TEST(ZQLWebFileResolverTest, ServesOnlyFilesInsideTheRoot) {
  ZqTestTempFolder folder;
  const fs::path root = folder / "web_components";
  fs::create_directories(root / "page");
  ZqTestTempFolder::WriteFile(root / "page" / "main.html", "page");
  ZqTestTempFolder::WriteFile(root / "page" / "a b.js", "script");
  ZqTestTempFolder::WriteFile(folder / "secret.txt", "secret");
  // The link lies inside the root but its target does not, so a check of the path text alone would
  // let it through.
  fs::create_symlink(folder / "secret.txt", root / "page" / "link.txt");
  const ZQLWebFileResolver resolver(root);
  const fs::path canonicalRoot = fs::canonical(root);

  struct Case {
    std::string path;
    // No value means refused. A missing file is not refused: missing.html still resolves to a
    // path, so finding out whether it exists is left to the caller.
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"/page/main.html", canonicalRoot / "page" / "main.html"},
      {"page/main.html", canonicalRoot / "page" / "main.html"},
      {"/page/a%20b.js", canonicalRoot / "page" / "a b.js"},
      {"//page/./main.html", canonicalRoot / "page" / "main.html"},
      {"/page/missing.html", canonicalRoot / "page" / "missing.html"},
      {"/../secret.txt", std::nullopt},
      {"/page/../../secret.txt", std::nullopt},
      {"/page/%2E%2E/%2e%2e/secret.txt", std::nullopt},
      {"/page%2F..%2F..%2Fsecret.txt", std::nullopt},
      {"/page/..", std::nullopt},
      {"/page/link.txt", std::nullopt},
      {"/page/main.html%00.js", std::nullopt},
      {"/page\\..\\..\\secret.txt", std::nullopt},
      {"/page/%zz", std::nullopt},
      {"/page/%4", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolver.resolve(c.path), c.expected) << c.path;
  }
}

}  // namespace zqlweb_file_resolver_test
