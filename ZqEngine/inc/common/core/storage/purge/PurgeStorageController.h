#pragma once

#include <core/storage/purge/PurgeStorage.h>
#include <core/storage/purge/PurgeStorageOptions.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <mutex>

// The purge criteria of the system, persisted under "purgeStorageConfig" in the default key-value
// atomic store, and the one purge worker that runs while at least one criterion is set. The
// storage manager creates it with the archive's and the disk-space provider's callbacks and shares
// it with the purge API. Construction applies the stored criteria, so a restarted unit resumes
// purging. Any thread: one mutex serialises reading, setting and applying the criteria (replacing
// a worker waits for its pass to end); the options-changed signal runs after it is released, on
// the caller's thread.
class PurgeStorageController {
 public:
  static constexpr const char* kStoreKey = "purgeStorageConfig";

  explicit PurgeStorageController(PurgeStorageCallbacks callbacks);
  ~PurgeStorageController();
  PurgeStorageController(const PurgeStorageController&) = delete;
  PurgeStorageController& operator=(const PurgeStorageController&) = delete;

  // The stored criteria (not the worker's copy); nothing set when none are stored or they cannot
  // be read (logged). A stored criterion that does not fit a 64-bit count is read as not set (logged).
  PurgeStorageOptions GetPurgeStorageOptions();
  // Stores the criteria and applies them (a changed set replaces the worker, the same set keeps it),
  // then emits options-changed, also when nothing changed. Criteria that do not fit a 64-bit count
  // are refused with std::invalid_argument before anything is stored; a failing store passes its
  // exception on with nothing applied or announced.
  void SetPurgeStorageOptions(const PurgeStorageOptions& options);
  ZqConnection ConnectToPurgeStorageOptionsChanged(const ZqSlot<void()>& slot);

  void StorePurgeStorageOptionsConfig(const PurgeStorageOptions& options);
  // Whether a purge worker runs now.
  bool IsPurging() const;

 private:
  PurgeStorageOptions LoadPurgeStorageOptionsConfig() const;
  void ApplyPurgeOptions();

  mutable std::mutex mMutex;
  std::unique_ptr<PurgeStorage> mWorker;
  const PurgeStorageCallbacks mCallbacks;
  ZqSignal<void()> mOptionsChanged;
};
