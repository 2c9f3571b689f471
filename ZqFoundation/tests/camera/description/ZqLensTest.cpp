#include <zqf/camera/description/ZqLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

TEST(ZqLensTest, ListsItsDescriptionAsACopy) {
  const ZqKeyValueList description{{"lens", ZqKeyValueList{{"Parameters", ZqKeyValueList{{"angle", 50.5}}}}}};
  const ZqLens lens(description);
  ZqKeyValueList list = lens.AsList();
  EXPECT_EQ(list, description);
  list.Add({"changed", true});
  EXPECT_EQ(lens.AsList(), description);
  EXPECT_TRUE(lens.GetName().empty());

  const ZqLens named("AptinaDSL235");
  EXPECT_TRUE(named.AsList().IsEmpty());
  EXPECT_EQ(named.GetDescriptionPath(), "drivers/Camera/internal/AptinaDSL235.json");
}
