/*
 * Chooses the folder in which a file dialog opens: the last one used while it still exists,
 * otherwise a fallback. startIn() sets it and passes the accepted choice to noteUsed(), which the
 * next dialog then builds on. One record, shared by the whole process, holds that folder and the
 * load and save functions given to setStore().
 */
#include <shell/widgets/ZQLUserFolders.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>
#include <utility>

namespace {

QString Existing(QStandardPaths::StandardLocation location) {
  const QString folder = QStandardPaths::writableLocation(location);
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

struct LastUsed {
  std::function<QString()> load;
  std::function<void(const QString&)> save;
  // Unset means that the store has not been asked yet; an empty string means that it was asked and
  // had none, so it is not asked again.
  std::optional<QString> folder;
};

LastUsed& Last() {
  static LastUsed last;
  return last;
}

}  // namespace

QString ZQLUserFolders::documents() { return Existing(QStandardPaths::DocumentsLocation); }

QString ZQLUserFolders::pictures() { return Existing(QStandardPaths::PicturesLocation); }

QString ZQLUserFolders::forExtension(const QString& extension) {
  const QString lower = extension.toLower();
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "pdf" ? pictures() : documents();
}

QString ZQLUserFolders::lastUsedOr(const QString& fallback) {
  LastUsed& last = Last();
  if (!last.folder) last.folder = last.load ? last.load() : QString();
  // A folder that is gone stays in the record and is used again once it is back.
  return !last.folder->isEmpty() && QFileInfo(*last.folder).isDir() ? *last.folder : fallback;
}

void ZQLUserFolders::noteUsed(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // A path that is not an existing folder counts as a file: "/a/b.txt" gives "/a".
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  LastUsed& last = Last();
  if (last.folder && *last.folder == folder) return;
  last.folder = folder;
  if (last.save) last.save(folder);
}

void ZQLUserFolders::startIn(QFileDialog& panel, const QString& fallback) {
  panel.setDirectory(lastUsedOr(fallback));
  QFileDialog* dialog = &panel;
  // The dialog is also the connection's context, so the lambda cannot run after the dialog it
  // points to is destroyed.
  QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog] {
    const QStringList chosen = dialog->selectedFiles();
    noteUsed(chosen.isEmpty() ? dialog->directory().absolutePath() : chosen.front());
  });
}

void ZQLUserFolders::setStore(std::function<QString()> load, std::function<void(const QString&)> save) {
  LastUsed& last = Last();
  last.load = std::move(load);
  last.save = std::move(save);
  // Makes the next lastUsedOr() load from the new store.
  last.folder.reset();
}
