#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Why a source is recorded. The texts are what source-state reports show.
enum class TriggerType : int { Manual = 0, Scheduled = 1, Detection = 2, AudioMonitoring = 3 };

// "manual", "scheduled", "detection", "audioMonitoring".
std::string TriggerTypeText(TriggerType type);

// Free text naming one trigger ("manual", a schedule's name, ...).
class TriggerIdentifier {
 public:
  explicit TriggerIdentifier(std::string text) : mText(std::move(text)) {}
  operator std::string() const { return mText; }       // NOLINT: converting on purpose
  operator std::string_view() const { return mText; }  // NOLINT: converting on purpose
  bool operator==(const TriggerIdentifier& other) const { return mText == other.mText; }

 private:
  std::string mText;
};

// A trigger's type and identifier; the identifier may be replaced from another thread.
class TriggerDescription {
 public:
  TriggerDescription(TriggerType type, const TriggerIdentifier& identifier);
  TriggerType Type() const { return mType; }
  TriggerIdentifier Identifier() const;
  void SetIdentifier(const TriggerIdentifier& identifier);

 private:
  const TriggerType mType;
  mutable std::mutex mMutex;
  TriggerIdentifier mIdentifier;
};

// A trigger's active flag and the signal fired on every toggle. An active trigger with a hold
// (in nanoseconds, none below zero) keeps its recording only for that much more of the source's
// own time, from the source's newest block when it began to hold.
struct TriggerState {
  std::atomic<bool> active{false};
  std::atomic<int64_t> holdNs{-1};
  mutable ZqSignal<void()> toggled;
};

struct TriggerStateSnapshot {
  TriggerType type = TriggerType::Manual;
  TriggerIdentifier identifier{std::string()};
  bool active = false;
};

// A weak view of one trigger: expired once the trigger is destroyed. Never keeps it alive.
class RecordingTriggerObserver {
 public:
  RecordingTriggerObserver(std::weak_ptr<const TriggerState> state, std::weak_ptr<TriggerDescription> description);
  bool Expired() const;
  // False when expired.
  bool ShouldBeRecording() const;
  // The hold of an active trigger that holds; none otherwise.
  std::optional<ZqTimeInterval> GetHold() const;
  // Connects to the trigger's toggles; an unconnected connection when expired.
  ZqConnection ConnectToTrigger(const ZqSlot<void()>& slot) const;
  // Type 0, empty identifier and inactive when the trigger is gone.
  TriggerStateSnapshot GetTriggerState() const;

 private:
  std::weak_ptr<const TriggerState> mState;
  std::weak_ptr<TriggerDescription> mDescription;
};

// One reason to record one source, owned by whoever raises it. Inactive when made. Every toggle
// notifies the observers' handlers on the toggling thread, changed or not; destroying an active
// trigger turns it off and notifies once more. Movable; a moved-from trigger does nothing.
class RecordingTrigger {
 public:
  RecordingTrigger(TriggerType type, const TriggerIdentifier& identifier);
  ~RecordingTrigger();
  RecordingTrigger(RecordingTrigger&&) noexcept = default;
  RecordingTrigger& operator=(RecordingTrigger&&) noexcept = default;
  RecordingTrigger(const RecordingTrigger&) = delete;
  RecordingTrigger& operator=(const RecordingTrigger&) = delete;

  // Ends a hold.
  void ToggleRecording(bool active);
  // Stays (or turns) on, keeping the recording for `hold` of the source's own time from its newest
  // block now; the owner still toggles it off when the hold is over.
  void HoldRecording(ZqTimeInterval hold);
  RecordingTriggerObserver GetTriggerObserver() const;
  void SetIdentifier(const TriggerIdentifier& identifier);

 private:
  std::shared_ptr<TriggerState> mState;
  std::shared_ptr<TriggerDescription> mDescription;
};
