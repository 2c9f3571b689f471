#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>

#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zq_net_microphone_array_test {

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

class FakeNetArray : public ZqNetMicrophoneArray {
 public:
  explicit FakeNetArray(int generation) : generation(generation) {}
  int generation;
};

TEST(ZqNetMicrophoneArray, CreatesThroughTheInstalledGenerationAndRefusesAMissingOne) {
  EXPECT_THROW(ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.201", "C2")), std::runtime_error);
  {
    ZqNetMicrophoneArrayGenerations generations;
    generations.createSecond = [](const ZqNetworkArrayInformation&) { return std::make_unique<FakeNetArray>(2); };
    generations.listFirst = [] {
      return std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{
          ArrayDescription::ConstructionParameters::Create("C2", ZqVersion(8, 3, 0, ""), "")};
    };
    generations.listSecond = [] {
      return std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{
          ArrayDescription::ConstructionParameters::Create("S1", ZqVersion(10, 12, 4, ""), "")};
    };
    const ZqScopedNetMicrophoneArrayGenerations installed(generations);
    const auto supported = ZqNetMicrophoneArray::ListSupportedArrays();
    ASSERT_EQ(supported.size(), 2u);
    EXPECT_EQ(supported[0]->GetArrayType(), "C2");
    EXPECT_EQ(supported[1]->GetArrayType(), "S1");
    auto second = ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.5", "S1"));
    EXPECT_EQ(dynamic_cast<FakeNetArray&>(*second).generation, 2);
    try {
      ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.201", "C2"));
      FAIL() << "no generation 1 is installed";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "No device of network array generation 1 installed");
    }
  }
  EXPECT_THROW(ZqNetMicrophoneArray::CreateMicrophoneArray(Information("10.0.0.5", "S1")), std::runtime_error);
  EXPECT_TRUE(ZqNetMicrophoneArray::ListSupportedArrays().empty());
}

TEST(ZqNetMicrophoneArray, KeepsTheRediscoveryMark) {
  FakeNetArray array(1);
  EXPECT_FALSE(array.ArrayMarkedForRediscovery());
  array.MarkArrayForRediscovery();
  EXPECT_TRUE(array.ArrayMarkedForRediscovery());
}

}  // namespace

}  // namespace zq_net_microphone_array_test
