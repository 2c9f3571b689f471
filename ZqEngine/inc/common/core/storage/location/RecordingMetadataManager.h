#pragma once

#include <core/storage/location/StorageLocationManagerInterface.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <string>

// Small JSON side files (indented, numbers as doubles) directly in the root folder of a recording
// partition, under the names callers give: written into the partition that has priority now,
// found in any recording partition, deleted. The updates signal fires after every change, on the
// thread that made it. No lock.
class RecordingMetadataManager {
 public:
  // An empty manager is refused with std::runtime_error "RecordingMetadataManager got empty
  // location manager".
  explicit RecordingMetadataManager(std::shared_ptr<StorageLocationManagerInterface> locations);

  // Writes the list as "<partition>/<fileName>", replacing a file of that name there: beside it
  // first, flushed and renamed into place, so a failed or killed write leaves the old file whole.
  // Fails before touching any file with ZqException InvalidInput for a name holding "/" or "..",
  // with the JSON writer's error for a list that cannot be written, and with std::runtime_error
  // "The disk is full, and recording cannot be performed. Please move or erase files to make space
  // for more recordings." without a valid partition; write errors pass on (no signal then).
  void Store(const std::string& fileName, const ZqKeyValueList& list);
  // "<partition>/<fileName>" of the first recording partition whose root folder holds the name
  // (exactly, case-sensitively); std::runtime_error "Could not locate file: <fileName>" when none.
  std::string GetFilePath(const std::string& fileName) const;
  // Removes the file GetFilePath finds (its errors pass on); std::runtime_error "Could not remove
  // file: <fileName>" when nothing was removed, and then no signal.
  void Delete(const std::string& fileName);

  ZqScopedConnection ConnectToUpdates(std::function<void()> slot);

 private:
  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  ZqSignal<void()> mUpdates;
};
