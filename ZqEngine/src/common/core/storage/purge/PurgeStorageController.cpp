/*
 * Keeps the purge options in the key-value store and runs a purge worker while at least one limit
 * is set. Changing the options checks them, stores them, reloads them and replaces the worker if
 * they differ, all but the check under one mutex; listeners are told afterwards.
 */
#include <core/storage/purge/PurgeStorageController.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>

#include <exception>
#include <utility>

PurgeStorageController::PurgeStorageController(PurgeStorageCallbacks callbacks) : mCallbacks(std::move(callbacks)) {
  std::lock_guard<std::mutex> lock(mMutex);
  ApplyPurgeOptions();
}

PurgeStorageController::~PurgeStorageController() {
  std::lock_guard<std::mutex> lock(mMutex);
  // Joins the purge thread while the mutex is held, so the callbacks must not call back into this
  // controller.
  mWorker.reset();
}

PurgeStorageOptions PurgeStorageController::GetPurgeStorageOptions() {
  std::lock_guard<std::mutex> lock(mMutex);
  return LoadPurgeStorageOptionsConfig();
}

void PurgeStorageController::SetPurgeStorageOptions(const PurgeStorageOptions& options) {
  // Checked before anything changes: options out of range leave the store and the worker as they
  // were.
  options.CheckRange();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    StorePurgeStorageOptionsConfig(options);
    ApplyPurgeOptions();
  }
  // Signalled outside the lock, so that a slot can read the options without deadlock.
  mOptionsChanged();
}

ZqConnection PurgeStorageController::ConnectToPurgeStorageOptionsChanged(const ZqSlot<void()>& slot) {
  return mOptionsChanged.connect(slot);
}

void PurgeStorageController::StorePurgeStorageOptionsConfig(const PurgeStorageOptions& options) {
  options.CheckRange();
  ZqKeyValueAtomicStore().Store(kStoreKey, PurgeStorageSerializer::SerializePurgeOptions(options));
}

bool PurgeStorageController::IsPurging() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWorker != nullptr;
}

PurgeStorageOptions PurgeStorageController::LoadPurgeStorageOptionsConfig() const {
  PurgeStorageOptions options;
  try {
    const ZqKeyValueAtomicStore store;
    if (!store.HasKey(kStoreKey)) return {};
    options = PurgeStorageSerializer::DeserializePurgeOptions(
        store.LoadWithDefault(kStoreKey, PurgeStorageSerializer::SerializePurgeOptions({})));
  } catch (const std::exception& error) {
    ZqPrintError("Failed to load the purge storage options: %s", error.what());
    // Options that cannot be read count as no limits, which turns purging off rather than deleting
    // by guesswork.
    return {};
  }
  // An unusable limit is dropped by itself; the other one stays in force.
  if (options.onAvailableStorage && !options.AvailableStorageBytes()) {
    ZqPrintError(
        "Failed to load the purge storage options: onAvailableStorage of %lld GB does not fit a 64-bit byte "
        "count; it is not used",
        static_cast<long long>(*options.onAvailableStorage));
    options.onAvailableStorage.reset();
  }
  if (options.onRecordingAge && !options.RecordingAgeNanoseconds()) {
    ZqPrintError(
        "Failed to load the purge storage options: onRecordingAge of %lld h does not fit a 64-bit "
        "nanosecond count; it is not used",
        static_cast<long long>(*options.onRecordingAge));
    options.onRecordingAge.reset();
  }
  return options;
}

void PurgeStorageController::ApplyPurgeOptions() {
  const PurgeStorageOptions options = LoadPurgeStorageOptionsConfig();
  if (!options.onAvailableStorage && !options.onRecordingAge) {
    mWorker.reset();
    return;
  }
  // Unchanged options keep the running worker and its current wait.
  if (mWorker && mWorker->GetPurgeStorageOptions() == options) return;
  // The old worker is joined before the new one is created. Assigning directly would construct the
  // new one first, and two would purge at once for a while.
  mWorker.reset();
  mWorker = std::make_unique<PurgeStorage>(options, mCallbacks);
}
