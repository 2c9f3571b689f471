/*
 * Checks how a network microphone array's generation follows from its address and type, how the
 * installed factories create the device, and that the rediscovery mark sticks. Factories count as
 * installed while a scoped object lives, so creation is tried before, during and after its
 * lifetime.
 */
#include <zqf/input/array/net/discovery/ZqNetMicrophoneArray.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

ZqNetworkArrayInformation Information(const std::string& address, const std::string& type) {
  ZqNetworkArrayInformation information;
  information.address = address;
  information.arrayType = type;
  return information;
}

TEST(ZqNetMicrophoneArray, ChoosesGenerationOneOnlyAtItsFixedAddressWithTypeC) {
  struct Case {
    const char* address;
    const char* type;
    ZqNetMicrophoneArray::Generation expected;
  };
  using G = ZqNetMicrophoneArray::Generation;
  // First needs both conditions: the complete address, not just a beginning of it, and a type that
  // starts with a capital C. An empty type gives Second.
  const Case cases[] = {
      {"10.0.0.201", "C2", G::First},  {"10.0.0.201", "C", G::First},   {"10.0.0.201", "B1", G::Second},
      {"10.0.0.201", "", G::Second},   {"10.0.0.202", "C2", G::Second}, {"10.0.0.20", "C2", G::Second},
      {"10.0.0.201", "c2", G::Second}, {"10.0.1.201", "C3", G::Second},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqNetMicrophoneArray::GenerationOf(Information(c.address, c.type)), c.expected)
        << c.address << " " << c.type;
  }
}

// Carries a number that shows which factory made it.
class FakeNetArray : public ZqNetMicrophoneArray {
 public:
  explicit FakeNetArray(int generation) : generation(generation) {}
  int generation;
};

TEST(ZqNetMicrophoneArray, CreatesThroughTheInstalledGenerationAndRefusesAMissingOne) {
  EXPECT_THROW(ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.201", "C2")), std::runtime_error);
  {
    ZqNetMicrophoneArrayGenerations generations;
    // The factory for generation 1 stays unset, so the request for it below has to fail by name.
    generations.createSecond = [](const ZqNetworkArrayInformation&) { return std::make_unique<FakeNetArray>(2); };
    const ZqScopedNetMicrophoneArrayGenerations installed(generations);
    auto second = ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.5", "S1"));
    // A cast to a reference throws when the object is of another type, so no null check is needed.
    EXPECT_EQ(dynamic_cast<FakeNetArray&>(*second).generation, 2);
    try {
      ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.201", "C2"));
      FAIL() << "no generation 1 is installed";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "No device of network array generation 1 installed");
    }
  }
  // The same request succeeded inside the block; leaving it has removed the factory.
  EXPECT_THROW(ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.5", "S1")), std::runtime_error);
}

TEST(ZqNetMicrophoneArray, KeepsTheRediscoveryMark) {
  FakeNetArray array(1);
  EXPECT_FALSE(array.ArrayMarkedForRediscovery());
  array.MarkArrayForRediscovery();
  EXPECT_TRUE(array.ArrayMarkedForRediscovery());
}

}  // namespace
