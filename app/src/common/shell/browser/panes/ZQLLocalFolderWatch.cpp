#include <shell/browser/panes/ZQLLocalFolderWatch.h>

#include <zqf/error/ZqException.h>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

ZQLLocalFolderWatch::ZQLLocalFolderWatch(QObject* parent)
    : QObject(parent), mWatcher(new QFileSystemWatcher(this)), mDebounce(new QTimer(this)) {
  mDebounce->setSingleShot(true);
  mDebounce->setInterval(kLatencyMilliseconds);
  // The watcher's notifications only note the path; the report waits for the timer, outside them.
  connect(mWatcher, &QFileSystemWatcher::directoryChanged, this, &ZQLLocalFolderWatch::Noticed);
  connect(mWatcher, &QFileSystemWatcher::fileChanged, this, &ZQLLocalFolderWatch::Noticed);
  connect(mDebounce, &QTimer::timeout, this, [this] {
    if (!mRunning) {
      return;
    }
    QStringList paths;
    paths.swap(mPending);
    WatchSlicedRecordings();
    emit changed(paths);
  });
}

ZQLLocalFolderWatch::~ZQLLocalFolderWatch() = default;

void ZQLLocalFolderWatch::start(const QString& folder) {
  if (mRunning) {
    throw ZqException(ZqErrorKind::Internal, "already listening to filesystem");
  }
  mFolder = QDir::cleanPath(folder);
  mRunning = true;
  mPending.clear();
  // The parent tells when the folder itself is removed or moved away.
  const QString parent = QFileInfo(mFolder).absolutePath();
  if (parent != mFolder && QFileInfo(parent).isDir()) mWatcher->addPath(parent);
  if (QFileInfo(mFolder).isDir()) mWatcher->addPath(mFolder);
  WatchSlicedRecordings();
}

void ZQLLocalFolderWatch::stop() {
  if (!mRunning) {
    throw ZqException(ZqErrorKind::Internal, "already stopped listening to filesystem");
  }
  mRunning = false;
  mDebounce->stop();
  mPending.clear();
  const QStringList paths = watched();
  if (!paths.isEmpty()) mWatcher->removePaths(paths);
}

QStringList ZQLLocalFolderWatch::watched() const { return mWatcher->directories() + mWatcher->files(); }

void ZQLLocalFolderWatch::Noticed(const QString& path) {
  if (!mRunning) {
    return;
  }
  const QString parent = QFileInfo(mFolder).absolutePath();
  // Of the parent only the folder's own removal or move counts.
  if (path == parent && path != mFolder && QFileInfo(mFolder).isDir()) {
    return;
  }
  if (!mPending.contains(path)) mPending.append(path);
  mDebounce->start();
}

void ZQLLocalFolderWatch::WatchSlicedRecordings() {
  if (!QFileInfo(mFolder).isDir()) {
    return;
  }
  const QStringList current = mWatcher->directories();
  if (!current.contains(mFolder)) mWatcher->addPath(mFolder);
  // A sliced recording is a folder that grows by slices while it is written.
  const QDir dir(mFolder);
  QStringList add;
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!current.contains(entry.absoluteFilePath())) add.append(entry.absoluteFilePath());
  }
  if (!add.isEmpty()) mWatcher->addPaths(add);
}
