/*
 * Checks which start folder is chosen for pictures, documents and a file extension, with HOME and
 * XDG_CONFIG_HOME pointed at a temporary folder so that the real user's settings play no part.
 */
#include <shell/widgets/ZQLUserFolders.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zqluser_folders_test {

namespace {

// The user's folders as xdg-user-dirs names them in the configuration folder; a folder named
// there that does not exist leaves the home folder.
TEST(ZQLUserFoldersTest, SavePanelsStartInTheUsersFoldersOrAtHome) {
  const ZqTestTempFolder home;
  const ZqScopedEnvironment homeFolder("HOME", home.Path().string());
  const ZqScopedEnvironment config("XDG_CONFIG_HOME", (home.Path() / "config").string());
  std::filesystem::create_directories(home.Path() / "config");
  std::filesystem::create_directories(home.Path() / "Bilder");
  std::ofstream(home.Path() / "config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  const QString pictures = QString::fromStdString((home.Path() / "Bilder").string());
  EXPECT_EQ(ZQLUserFolders::pictures(), pictures);
  // The upper-case extension shows that case does not matter in the choice.
  EXPECT_EQ(ZQLUserFolders::forExtension("PNG"), pictures);
  EXPECT_EQ(ZQLUserFolders::documents(), QDir::homePath()) << "no Dokumente folder";
  EXPECT_EQ(ZQLUserFolders::forExtension("csv"), QDir::homePath());
  // Made only now, after documents() fell back to the home folder: the next call must find it, so
  // an earlier answer may not be kept.
  std::filesystem::create_directories(home.Path() / "Dokumente");
  EXPECT_EQ(ZQLUserFolders::forExtension("csv"), QString::fromStdString((home.Path() / "Dokumente").string()));
}

}  // namespace

}  // namespace zqluser_folders_test
