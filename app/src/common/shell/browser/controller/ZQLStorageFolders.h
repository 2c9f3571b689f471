#pragma once

// The folders of the storage locations that the source browser lists and downloads into.
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <memory>
#include <string>

namespace ZQLStorageFolders {

// The folder of the valid partition of the highest priority for the use; empty without one.
inline std::string FolderFor(const std::shared_ptr<StorageLocationManagerInterface>& locations,
                             StorageLocationManagerInterface::UseCase use) {
  if (!locations) {
    return "";
  }
  const auto partition = locations->GetHighestPriorityValidPartition(use);
  return partition ? partition->path : "";
}

}  // namespace ZQLStorageFolders
