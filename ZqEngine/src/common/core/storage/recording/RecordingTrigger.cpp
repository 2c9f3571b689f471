/*
 * Lets one owner switch a recording request on and off while others watch it without keeping it
 * alive. The trigger holds the state and the description through shared pointers, and its
 * observers hold weak ones, so an observer may outlive its trigger and then reads as inactive.
 * Changes are written to the atomics first and signalled afterwards, so a slot that reads the
 * state back sees the new values.
 */
#include <core/storage/recording/RecordingTrigger.h>

#include <algorithm>
#include <utility>

std::string TriggerTypeText(TriggerType type) {
  switch (type) {
    case TriggerType::Manual:
      return "manual";
    case TriggerType::Scheduled:
      return "scheduled";
    case TriggerType::Detection:
      return "detection";
    case TriggerType::AudioMonitoring:
      return "audioMonitoring";
  }
  return "unknown";
}

TriggerDescription::TriggerDescription(TriggerType type, const TriggerIdentifier& identifier)
    : mType(type), mIdentifier(identifier) {}

TriggerIdentifier TriggerDescription::Identifier() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mIdentifier;
}

void TriggerDescription::SetIdentifier(const TriggerIdentifier& identifier) {
  if (&identifier == &mIdentifier) {
    return;
  }
  // Copying before taking the lock leaves only a move to do under the mutex.
  TriggerIdentifier copy = identifier;
  std::lock_guard<std::mutex> lock(mMutex);
  mIdentifier = std::move(copy);
}

RecordingTriggerObserver::RecordingTriggerObserver(std::weak_ptr<const TriggerState> state,
                                                   std::weak_ptr<TriggerDescription> description)
    : mState(std::move(state)), mDescription(std::move(description)) {}

bool RecordingTriggerObserver::Expired() const { return mState.expired(); }

bool RecordingTriggerObserver::ShouldBeRecording() const {
  const auto state = mState.lock();
  return state != nullptr && state->active.load();
}

// Empty means one of three things: the trigger is gone, it is inactive, or it is active with no
// hold (stored as a negative value). Zero is a real hold.
std::optional<ZqTimeInterval> RecordingTriggerObserver::GetHold() const {
  const auto state = mState.lock();
  if (state == nullptr || !state->active.load()) return std::nullopt;
  const int64_t hold = state->holdNs.load();
  if (hold < 0) return std::nullopt;
  return ZqTimeInterval(hold);
}

ZqConnection RecordingTriggerObserver::ConnectToTrigger(const ZqSlot<void()>& slot) const {
  const auto state = mState.lock();
  if (state == nullptr) {
    return ZqConnection();
  }
  return ZqConnection(state->toggled.connect(slot));
}

TriggerStateSnapshot RecordingTriggerObserver::GetTriggerState() const {
  const auto description = mDescription.lock();
  if (description == nullptr) {
    return TriggerStateSnapshot{};
  }
  TriggerStateSnapshot snapshot{description->Type(), description->Identifier(), false};
  const auto state = mState.lock();
  snapshot.active = state != nullptr && state->active.load();
  return snapshot;
}

RecordingTrigger::RecordingTrigger(TriggerType type, const TriggerIdentifier& identifier)
    : mState(std::make_shared<TriggerState>()), mDescription(std::make_shared<TriggerDescription>(type, identifier)) {}

RecordingTrigger::~RecordingTrigger() {
  // An active trigger is switched off and signalled while mState is still set, so slots can still
  // lock their weak pointers and read it as inactive. Without this, listeners would not hear that
  // the request ended.
  if (mState != nullptr && mState->active.load()) {
    mState->active.store(false);
    mState->toggled();
  }
  mDescription.reset();
  mState.reset();
}

void RecordingTrigger::ToggleRecording(bool active) {
  // Clears any earlier hold before the active flag changes, so switching on this way is
  // open-ended. The signal fires even if the flag already had this value.
  mState->holdNs.store(-1);
  mState->active.exchange(active);
  mState->toggled();
}

void RecordingTrigger::HoldRecording(ZqTimeInterval hold) {
  // Negative values are reserved for "no hold", so a length of -5 ns is stored as 0 and GetHold()
  // returns a zero interval.
  mState->holdNs.store(std::max<int64_t>(hold.GetNanoSeconds(), 0));
  mState->active.exchange(true);
  mState->toggled();
}

RecordingTriggerObserver RecordingTrigger::GetTriggerObserver() const {
  return RecordingTriggerObserver(mState, mDescription);
}

void RecordingTrigger::SetIdentifier(const TriggerIdentifier& identifier) { mDescription->SetIdentifier(identifier); }
