#include <core/session/FileSessionResource.h>

#include <core/stream/block/StreamsSelection.h>

#include <utility>

std::shared_ptr<StreamDataSynchronizer> FileSessionResource::GetStreamDataSynchronizer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSynchronizer;
}

void FileSessionResource::SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mSynchronizer = std::move(synchronizer);
  }
  sourcesChangedSignal();
}

void FileSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection> connection) {
  std::lock_guard<std::mutex> lock(mMutex);
  mServerConnection = std::move(connection);
}

void FileSessionResource::ClearServerConnection() {
  std::lock_guard<std::mutex> lock(mMutex);
  mServerConnection.reset();
}

void FileSessionResource::SetPlaySelection(std::shared_ptr<StreamsSelection> selection) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPlaySelection = std::move(selection);
}

void FileSessionResource::CancelPlaySelection() {
  std::shared_ptr<StreamsSelection> selection;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    selection = std::move(mPlaySelection);
    mPlaySelection.reset();
  }
  // Outside the lock: a selection may call back into its player while it ends.
  if (selection) {
    selection->Cancel();
  }
}
