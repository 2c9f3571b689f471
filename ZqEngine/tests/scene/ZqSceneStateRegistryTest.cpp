/*
 * Checks the table that leads from a type name to the function creating such a state. The registry
 * is a single object for the whole program, so what a test registers stays there for the tests
 * after it; entries made here use names of their own and leave the two shared kinds alone. The
 * last test turns to the states themselves and checks how a kind refuses to be blended or cast to
 * another kind.
 */
#include <core/scene/ZqSceneStateBase.h>
#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "scene/SceneTestStates.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

TEST(ZqSceneStateRegistryTest, ReadsStatesRegisteredAtStartUp) {
  ASSERT_TRUE(kSceneTestStatesRegistered);
  auto& registry = ZqSceneStateRegistry::GetInstance();
  EXPECT_EQ(&registry, &ZqSceneStateRegistry::GetInstance());
  EXPECT_TRUE(registry.HasSceneState("SceneTestLevelState"));
  const auto names = registry.GetTypeNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "SceneTestLevelState"), names.end());

  const auto original = std::make_shared<const SceneTestLevelState>(3.5);
  // The list holds the level but no type, so the name has to be given beside it.
  const auto read = registry.CreateSceneState("SceneTestLevelState", original->AsList());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetStateType(), "SceneTestLevelState");
  EXPECT_TRUE(read->IsEqual(original));
  // Both states hold 3.5 under the same key, so only the check of the dynamic type can tell them
  // apart.
  EXPECT_FALSE(read->IsEqual(std::make_shared<const SceneTestBlendState>(3.5))) << "another kind, the same list";
}

TEST(ZqSceneStateRegistryTest, RefusesUnknownTypesAndPassesTheCreateFunctionsErrors) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  // Registering an empty function is accepted; the failure comes when a state is created and the
  // function is called.
  registry.RegisterSceneState("EmptyFunctionState", {});
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string thrown;
  };
  const Case cases[] = {
      {"unknown type", [&] { registry.CreateSceneState("NoSuchState", ZqKeyValueList()); },
       "runtime_error: No create function found for key: NoSuchState"},
      {"create function's own failure", [&] { registry.CreateSceneState("SceneTestLevelState", ZqKeyValueList()); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: level"},
      {"empty function", [&] { registry.CreateSceneState("EmptyFunctionState", ZqKeyValueList()); },
       "exception: bad_function_call"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText(c.call), c.thrown) << c.name;
  }
}

TEST(ZqSceneStateRegistryTest, LaterRegistrationReplacesTheCreateFunction) {
  auto& registry = ZqSceneStateRegistry::GetInstance();
  registry.RegisterSceneState("ReplacedState",
                              [](const ZqKeyValueList&) { return std::make_shared<SceneTestLevelState>(1.0); });
  registry.RegisterSceneState("ReplacedState",
                              [](const ZqKeyValueList&) { return std::make_shared<SceneTestLevelState>(2.0); });
  // The registry returns the base type, so the cast is needed to read the level. A result of 1.0
  // would mean that the first function had been kept.
  const auto state =
      std::dynamic_pointer_cast<SceneTestLevelState>(registry.CreateSceneState("ReplacedState", ZqKeyValueList()));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Level(), 2.0);
}

TEST(ZqSceneStateRegistryTest, KindsThatDoNotInterpolateRefuseWithTheirName) {
  // This kind overrides neither SupportsInterpolation nor Interpolate, so both answers come from
  // its base classes, with the kind's own name in the message.
  const SceneTestLevelState level(1);
  EXPECT_FALSE(level.SupportsInterpolation());
  EXPECT_EQ(ZqThrownText([&] { level.Interpolate(std::make_shared<SceneTestLevelState>(2), 0.5); }),
            "runtime_error: SceneTestLevelState instance cannot be interpolated.");
  EXPECT_TRUE(SceneTestBlendState(1).SupportsInterpolation());
  // The message holds the signature of As, so changing that signature changes this text. The
  // requested kind stands before the actual one.
  EXPECT_EQ(ZqThrownText([&] { level.As<SceneTestBlendState>(); }),
            "runtime_error: const T &ZqSceneState::As() const [T = SceneTestBlendState] Type assertion failed. "
            "SceneTestBlendState != SceneTestLevelState");
  EXPECT_EQ(level.As<SceneTestLevelState>().Level(), 1);
}

}  // namespace
