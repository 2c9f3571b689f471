#pragma once

#include <core/scene/ZqSceneStateBase.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// The air temperature of a scene: the scene state "ZqTemperatureState". Immutable; does not
// interpolate. Scenes carry it; the listening graph neither reports nor applies it.
//
// Key-value form: "temperature" (number), required.
class ZqTemperatureState : public ZqSceneStateBase<ZqTemperatureState> {
 public:
  static constexpr const char kTypeName[] = "ZqTemperatureState";

  explicit ZqTemperatureState(double temperature) : mTemperature(temperature) {}
  // A missing key throws as ZqKeyValueList::Get, a value that does not convert as the ZqValue
  // converting getters.
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list);

  double GetTemperature() const { return mTemperature; }

  std::string GetStateType() const override;
  // "Temperature: " and the value with six decimals ("21.500000").
  std::string ToString() const override;
  // Same type name and the same value.
  bool IsEqual(std::shared_ptr<const ZqSceneState> other) const override;
  ZqKeyValueList AsList() const override;

 private:
  double mTemperature;
};

extern template class ZqSceneStateBase<ZqTemperatureState>;
