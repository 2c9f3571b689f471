#include <core/scene/ZqSceneStateBase.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// A state holding one number "level", registered under "RegistryTestLevelState" at start-up.
class LevelState : public ZqSceneStateBase<LevelState> {
 public:
  explicit LevelState(double level) : mLevel(level) {}
  static std::shared_ptr<ZqSceneState> CreateState(const ZqKeyValueList& list) {
    return std::make_shared<LevelState>(list.Get("level").GetDouble());
  }
  const std::string& GetTypeName() const override {
    static const std::string kName = "RegistryTestLevelState";
    return kName;
  }
  std::string ToShortString() const override { return "level " + std::to_string(mLevel); }
  bool IsEqual(const ZqSceneState& other) const override {
    const auto* level = dynamic_cast<const LevelState*>(&other);
    return level != nullptr && level->mLevel == mLevel;
  }
  std::shared_ptr<const ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState> target, double) const override {
    return target;
  }
  bool CanInterpolate() const override { return false; }
  ZqKeyValueList AsList() const override { return ZqKeyValueList("level", ZqValue(mLevel)); }

  double mLevel;
};

const bool kLevelRegistered = LevelState::RegisterType("RegistryTestLevelState");

TEST(ZqSceneStateRegistryTest, ReadsStatesRegisteredAtStartUp) {
  ASSERT_TRUE(kLevelRegistered);
  auto& registry = ZqSceneStateRegistry::GetInstance();
  EXPECT_TRUE(registry.HasSceneState("RegistryTestLevelState"));
  const auto names = registry.GetTypeNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "RegistryTestLevelState"), names.end());

  const LevelState original(3.5);
  const auto read = registry.CreateState("RegistryTestLevelState", original.AsList());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetTypeName(), "RegistryTestLevelState");
  EXPECT_TRUE(read->IsEqual(original));
}

TEST(ZqSceneStateRegistryTest, RefusesUnknownTypesBadListsAndEmptyFactories) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string thrown;
  };
  const Case cases[] = {
      {"unknown type", [&] { registry.CreateState("NoSuchState", ZqKeyValueList()); },
       "invalid_argument: std::shared_ptr<ZqSceneState> ZqSceneStateRegistry::CreateState(const std::string &, const "
       "ZqKeyValueList &) const Unknown scene state type: NoSuchState"},
      {"factory's own failure", [&] { registry.CreateState("RegistryTestLevelState", ZqKeyValueList()); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: level"},
      {"empty factory", [&] { registry.RegisterSceneState("EmptyFactoryState", {}); },
       "invalid_argument: void ZqSceneStateRegistry::RegisterSceneState(const std::string &, Factory) Empty factory "
       "for EmptyFactoryState"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), c.thrown) << c.name;
  }
  EXPECT_FALSE(registry.HasSceneState("EmptyFactoryState"));
}

TEST(ZqSceneStateRegistryTest, LaterRegistrationReplacesTheFactory) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  registry.RegisterSceneState("ReplacedState", [](const ZqKeyValueList&) { return std::make_shared<LevelState>(1.0); });
  registry.RegisterSceneState("ReplacedState", [](const ZqKeyValueList&) { return std::make_shared<LevelState>(2.0); });
  const auto state = std::dynamic_pointer_cast<LevelState>(registry.CreateState("ReplacedState", ZqKeyValueList()));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->mLevel, 2.0);
}

}  // namespace
