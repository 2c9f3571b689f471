/*
 * Combines the triggers of each source into a single yes or no and passes it to a callback. The
 * outer manager maps a source to its own per-source manager, which re-evaluates its observers
 * whenever one of their triggers signals. Callbacks run with neither manager's mutex held, so they
 * may call back into these classes. Where both mutexes are needed, the outer one is taken first.
 */
#include <core/storage/recording/RecordingTriggerManager.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

SourceRecordingTriggerManager::SourceRecordingTriggerManager(std::function<void(ShouldRecord)> callback)
    : mCallback(std::move(callback)) {}

bool SourceRecordingTriggerManager::ShouldBeRecording() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::any_of(mObservers.begin(), mObservers.end(),
                     [](const RecordingTriggerObserver& observer) { return observer.ShouldBeRecording(); });
}

// An active trigger without a hold makes the whole result empty, because it asks for recording
// with no end. Otherwise the longest hold wins: active holds of 5 s and 12 s give 12 s. No active
// trigger also gives an empty result.
std::optional<ZqTimeInterval> SourceRecordingTriggerManager::GetRecordingHold() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::optional<ZqTimeInterval> longest;
  for (const RecordingTriggerObserver& observer : mObservers) {
    if (!observer.ShouldBeRecording()) continue;
    const std::optional<ZqTimeInterval> hold = observer.GetHold();
    if (!hold) return std::nullopt;
    if (!longest || *longest < *hold) longest = hold;
  }
  return longest;
}

// Unlike HandleToggle(), this lets an exception from the callback reach the caller.
void SourceRecordingTriggerManager::ToggleRecording() {
  mCallback(ShouldBeRecording() ? ShouldRecord::Yes : ShouldRecord::No);
}

// Runs when a trigger is added. Until then an expired observer counts as inactive, but still takes
// a place in GetTriggerStates().
void SourceRecordingTriggerManager::RemoveExpiredTriggers() {
  std::lock_guard<std::mutex> lock(mMutex);
  mObservers.erase(std::remove_if(mObservers.begin(), mObservers.end(),
                                  [](const RecordingTriggerObserver& observer) { return observer.Expired(); }),
                   mObservers.end());
}

// Adding does not evaluate anything: a trigger that is already active reaches the callback at the
// next toggle or through AskAgainIfRecordingWanted(). The handler captures this, so the manager
// must stay at its address.
void SourceRecordingTriggerManager::AddRecordingTrigger(RecordingTriggerObserver observer) {
  RemoveExpiredTriggers();
  // Connected outside the lock: a toggle on another thread runs the handler, which takes it.
  ZqScopedConnection connection(observer.ConnectToTrigger([this] { HandleToggle(); }));
  std::lock_guard<std::mutex> lock(mMutex);
  mConnections.push_back(std::move(connection));
  mObservers.push_back(std::move(observer));
}

void SourceRecordingTriggerManager::AskAgainIfRecordingWanted() {
  // HandleToggle() evaluates again, so if the last trigger goes inactive between the two checks
  // the callback gets No.
  if (ShouldBeRecording()) HandleToggle();
}

std::vector<TriggerStateSnapshot> SourceRecordingTriggerManager::GetTriggerStates() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<TriggerStateSnapshot> states;
  states.reserve(mObservers.size());
  for (const auto& observer : mObservers) {
    states.push_back(observer.GetTriggerState());
  }
  return states;
}

void SourceRecordingTriggerManager::HandleToggle() {
  const ShouldRecord shouldRecord = ShouldBeRecording() ? ShouldRecord::Yes : ShouldRecord::No;
  // The handler runs inside the trigger's signal, which the trigger's destructor also fires, and
  // an exception leaving a destructor would end the program.
  try {
    mCallback(shouldRecord);
  } catch (const std::exception& error) {
    ZqPrintError("SourceRecordingTriggerManager:AddRecordingTrigger(): exception caught: %s", error.what());
  }
}

RecordingTriggerManager::RecordingTriggerManager(
    std::function<void(StreamGroupSourceIdentifier, ShouldRecord)> callback)
    : mCallback(std::move(callback)) {}

SourceRecordingTriggerManager& RecordingTriggerManager::AddSource(StreamGroupSourceIdentifier source) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mSources.find(source);
  if (found != mSources.end()) {
    return found->second;
  }
  // The lambda copies source before the next statement moves it into the map key; swapping the two
  // would capture a moved-from value.
  auto callback = [this, source](ShouldRecord shouldRecord) { mCallback(source, shouldRecord); };
  return mSources.try_emplace(std::move(source), std::move(callback)).first->second;
}

void RecordingTriggerManager::AddRecordingTrigger(StreamGroupSourceIdentifier source,
                                                  RecordingTriggerObserver observer) {
  AddSource(std::move(source)).AddRecordingTrigger(std::move(observer));
}

void RecordingTriggerManager::AskAgainIfRecordingWanted(const StreamGroupSourceIdentifier& source) {
  SourceRecordingTriggerManager* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto entry = mSources.find(source);
    if (entry == mSources.end()) return;
    // Entries are never removed, so the entry outlives the lock.
    found = &entry->second;
  }
  // Called after the lock is released, since the callback may re-enter this manager and std::mutex
  // cannot be locked twice by one thread.
  found->AskAgainIfRecordingWanted();
}

std::vector<TriggerStateSnapshot> RecordingTriggerManager::GetTriggerStates(
    const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mSources.find(source);
  if (found == mSources.end()) {
    // An unknown source is an error here, while GetRecordingHold() answers it with an empty
    // result.
    throw std::out_of_range("unordered_map::at: key not found");
  }
  return found->second.GetTriggerStates();
}

std::optional<ZqTimeInterval> RecordingTriggerManager::GetRecordingHold(
    const StreamGroupSourceIdentifier& source) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mSources.find(source);
  if (found == mSources.end()) return std::nullopt;
  return found->second.GetRecordingHold();
}
