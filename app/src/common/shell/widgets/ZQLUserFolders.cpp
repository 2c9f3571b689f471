#include <shell/widgets/ZQLUserFolders.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString Existing(QStandardPaths::StandardLocation location) {
  const QString folder = QStandardPaths::writableLocation(location);
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

}  // namespace

QString ZQLUserFolders::documents() { return Existing(QStandardPaths::DocumentsLocation); }

QString ZQLUserFolders::pictures() { return Existing(QStandardPaths::PicturesLocation); }

QString ZQLUserFolders::forExtension(const QString& extension) {
  const QString lower = extension.toLower();
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "pdf" ? pictures() : documents();
}
