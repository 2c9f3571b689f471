/*
 * Defaults for implementations without their own versions: the list holds at most the one best
 * partition, and the slot for changes is dropped, so the returned connection is empty.
 */
#include <core/storage/location/StorageLocationManagerInterface.h>

std::vector<StoragePartition> StorageLocationManagerInterface::ListPrioritizedValidPartitions(UseCase useCase) const {
  std::optional<StoragePartition> partition = GetHighestPriorityValidPartition(useCase);
  if (!partition) return {};
  return {std::move(*partition)};
}

ZqScopedConnection StorageLocationManagerInterface::ConnectToPartitionsChanged(const ZqSlot<void()>&) { return {}; }
