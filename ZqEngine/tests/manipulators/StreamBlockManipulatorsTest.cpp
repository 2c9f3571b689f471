#include <core/manipulators/StreamBlockManipulators.h>

#include <gtest/gtest.h>

namespace {
TEST(StreamBlockManipulatorsTest, Placeholder) { EXPECT_FALSE(ZqDsp::StreamBlockManipulators::List().empty()); }
}  // namespace
