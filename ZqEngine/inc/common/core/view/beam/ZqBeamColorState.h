#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <zqf/image/ZqColor.h>

#include <map>
#include <memory>
#include <string>

class ZqKeyValueList;

// The colours the beam control layer gave its beams, as the scene state "ZqBeamColorState":
// scenes and exports show every beam in the colour it had when they were captured. Immutable;
// registered with ZqSceneStateRegistry during static initialisation.
//
// Key-value form: {"colorAllocation": {<beam key>: {"red", "green", "blue", "alpha"}, ...}},
// one entry per beam in key order, each component a number in [0, 1].
class ZqBeamColorState : public ZqSceneStateBase<ZqBeamColorState> {
 public:
  using ColorAllocation = std::map<std::string, ZqColor>;

  static constexpr const char kTypeName[] = "ZqBeamColorState";

  explicit ZqBeamColorState(ColorAllocation allocation);
  // Reads the key-value form; the components are narrowed to float. A missing "colorAllocation"
  // or component throws the list's std::invalid_argument "ZqKeyValueList::Get() Invalid key: "
  // and the key, a value of the wrong kind the value's std::runtime_error.
  explicit ZqBeamColorState(const ZqKeyValueList& list);

  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  const ColorAllocation& GetColorAllocation() const { return mAllocation; }

  std::string GetStateType() const override;
  // "<n> beam colours".
  std::string ToString() const override;
  // The same type with the same keys and equal colours.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  ColorAllocation mAllocation;
};

extern template class ZqSceneStateBase<ZqBeamColorState>;
