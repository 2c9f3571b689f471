#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqKeyValueList;

// Which microphone a single-microphone beam plays, as the scene state
// "SingleMicrophoneListeningState": automatic (each array takes its own first usable
// microphone) or manual (a microphone by name and position in the array's coordinates, and the
// index of its array in the array group). Immutable; registered with ZqSceneStateRegistry
// during static initialisation.
//
// Key-value form: "mode" "automatic" | "manual"; in manual mode also "selectedMicrophoneName"
// (text), "selectedMicrophonePosition" ({"x", "y", "z"}) and "selectedArrayGroup" (integer).
class SingleMicrophoneListeningState : public ZqSceneStateBase<SingleMicrophoneListeningState> {
 public:
  enum Mode : int32_t { Automatic = 0, Manual = 1 };

  static constexpr const char kTypeName[] = "SingleMicrophoneListeningState";
  static constexpr const char* kFromListSignature =
      "SingleMicrophoneListeningState::SingleMicrophoneListeningState(const ZqKeyValueList &)";

  // Reads the key-value form; a missing "mode" counts as "automatic" and is compared exactly.
  // Throws std::runtime_error "<kFromListSignature>: unknown state parameter value (mode=<text>"
  // for another mode text, and the key-value list's error for a missing manual key.
  explicit SingleMicrophoneListeningState(const ZqKeyValueList& list);
  SingleMicrophoneListeningState(int32_t mode, std::string microphoneName, ZqPoint3<float> microphonePosition,
                                 int32_t arrayGroupIndex);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  int32_t GetMode() const { return mMode; }
  const std::string& GetMicrophoneName() const { return mMicrophoneName; }
  const ZqPoint3<float>& GetMicrophonePosition() const { return mMicrophonePosition; }
  int32_t GetArrayGroupIndex() const { return mArrayGroupIndex; }

  std::string GetStateType() const override;
  // "Single Microphone listening in automatic selection mode", or "Single Microphone listening
  // with mic: <name> (arrayIndex: <index>, <x>,<y>,<z>)" with 16 significant digits.
  std::string ToString() const override;
  // Another type: false. Both automatic: true. Otherwise equal names and array groups; neither
  // positions nor modes are compared.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  // Any mode other than automatic is written as manual.
  ZqKeyValueList AsList() const override;

 private:
  int32_t mMode = Automatic;
  std::string mMicrophoneName;
  ZqPoint3<float> mMicrophonePosition{0.0f, 0.0f, 0.0f};
  int32_t mArrayGroupIndex = -1;
};

extern template class ZqSceneStateBase<SingleMicrophoneListeningState>;
