#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QFileSystemWatcher;
class QTimer;

// Watches a recording folder, the sliced recordings in it (folders) and the folder's own
// removal, and reports the changed paths once a second has passed without a further change.
// The report comes from a timer of the main thread after the watcher's own notification has
// returned, so its receivers may stop and start the watch. Main thread.
class ZQLLocalFolderWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kLatencyMilliseconds = 1000;

  explicit ZQLLocalFolderWatch(QObject* parent = nullptr);
  ~ZQLLocalFolderWatch() override;

  // Throws ZqException (Internal) "already listening to filesystem" while running.
  void start(const QString& folder);
  // Throws ZqException (Internal) "already stopped listening to filesystem" when stopped.
  void stop();
  bool running() const { return mRunning; }
  QString folder() const { return mFolder; }
  // The paths watched now: the folder, its parent and its sliced recordings.
  QStringList watched() const;

 signals:
  // The paths that changed since the last report, each once, in the order first seen.
  void changed(QStringList paths);

 private:
  void Noticed(const QString& path);
  void WatchSlicedRecordings();

  QFileSystemWatcher* mWatcher = nullptr;
  QTimer* mDebounce = nullptr;
  QStringList mPending;
  QString mFolder;
  bool mRunning = false;
};
