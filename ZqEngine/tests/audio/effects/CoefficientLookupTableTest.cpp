/*
 * Builds small coefficient tables by hand and checks nearest-value lookup, the per-level queries
 * and the handling of building mistakes. A table holds an ordered list of parameter types, one for
 * each level, and a tree of nodes under GetRootNode() that follows that list, with coefficient
 * sets on the deepest nodes. Types are registered first, because the nodes are then added with
 * types fetched by level index. GetCoefficients walks down the tree with a map from name to value
 * and gives the set at the nearest stored path. Queries with an unknown name or index throw
 * ZqException, while building mistakes are logged and read back through ZqLogCapture.
 */
#include <core/audio/effects/CoefficientLookupTable.h>

#include <zqf/error/ZqException.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace coefficient_lookup_table_test {

namespace {

using Table = CoefficientLookupTable;
using Type = CoefficientLookupTable::FilterParameterType;

// The kind decides how distance is measured at a level: logarithmically for kNormalizedFrequency,
// plainly for kFloat. The name is the key that lookups expect in their map.
const Type kFrequency{"frequency", Table::kNormalizedFrequency, ""};
const Type kGain{"gain", Table::kFloat, "dB"};

// A table of order 2 with levels "frequency" and "gain" over the grid; each set's b[0] names
// its grid point (frequency * 1000 + gain).
std::unique_ptr<Table> GridTable(const std::vector<float>& frequencies, const std::vector<float>& gains) {
  auto table = std::make_unique<Table>(2, "Test Filter");
  table->AddParameterType(kFrequency);
  table->AddParameterType(kGain);
  for (const float f : frequencies) {
    // Each frequency node gets its own complete row of gain nodes, so the tree holds frequencies
    // times gains coefficient sets.
    auto* frequencyNode = table->GetRootNode().AddSubParameter(table->GetParameterTypeAtIndex(0), f, 2);
    for (const float g : gains) {
      auto* gainNode = frequencyNode->AddSubParameter(table->GetParameterTypeAtIndex(1), g, 2);
      // With a frequency of 1000 / 22050 = 0.04535 and a gain of 1000 this stores about 1045.35.
      // In the first test the frequency part stays below 100 while the gains lie 1000 apart, so
      // the four values differ.
      gainNode->AddBCoefficient(f * 1000.0f + g);
    }
  }
  return table;
}

TEST(CoefficientLookupTableTest, PicksTheNearestStoredValueByTheKindOfEachLevel) {
  // 1000 and 2000 Hz at 44.1 kHz as fractions of the Nyquist frequency, and gains 1000 and 2000.
  const float low = 1000.0f / 22050.0f;
  // The expected results reuse these same float variables, which is why the checks below can
  // compare exactly instead of with a tolerance.
  const float high = 2000.0f / 22050.0f;
  const auto table = GridTable({low, high}, {1000.0f, 2000.0f});
  struct Case {
    const char* name;
    float frequency;
    float gain;
    float expectedFrequency;
    float expectedGain;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1450 Hz is nearer to 1000 than to 2000 by plain distance (450 against 550) but lies above the
  // logarithmic midpoint, so that case tells the two measures apart. Values beyond the grid settle
  // on its end value, and a frequency of 0, which has no finite logarithm, must still find the
  // lowest.
  const Case cases[] = {
      // Logarithmic for a frequency: the midpoint of 1000 and 2000 Hz lies at about 1414 Hz.
      {"1450 Hz", 1450.0f / 22050.0f, 1000.0f, high, 1000.0f},
      {"1400 Hz", 1400.0f / 22050.0f, 1000.0f, low, 1000.0f},
      // Plain distance for a float, a tie going to the upper value.
      {"gain 1450", low, 1450.0f, low, 1000.0f},
      {"gain 1500", low, 1500.0f, low, 2000.0f},
      {"gain 1501", low, 1501.0f, low, 2000.0f},
      {"above the grid", 1.0f, 5000.0f, high, 2000.0f},
      {"below the grid", 0.0f, -5.0f, low, 1000.0f},
      {"not a number", nan, nan, low, 1000.0f},
      {"exactly on a point", high, 2000.0f, high, 2000.0f},
  };
  for (const Case& c : cases) {
    // The third key names no level of the table; extra entries must not disturb the lookup.
    const auto* set = table->GetCoefficients({{"frequency", c.frequency}, {"gain", c.gain}, {"ignored", 1.0f}});
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(set->parameterValues.at("frequency"), c.expectedFrequency) << c.name;
    EXPECT_EQ(set->parameterValues.at("gain"), c.expectedGain) << c.name;
    // Repeats the expression used in GridTable, so both sides round alike. It proves that the
    // coefficients belong to the reported path.
    EXPECT_EQ(set->b[0], c.expectedFrequency * 1000.0f + c.expectedGain) << c.name;
  }
  // A level whose name is absent from the map is an error; the lookup does not fall back on the
  // level's default value.
  EXPECT_EQ(ZqErrorText<ZqException>([&] {
              table->GetCoefficients({{"frequency", low}});
            }),
            "CoefficientLookupTable::FilterCoefficients *CoefficientLookupTable::GetCoefficients(std::map<std::string, "
            "float>): Parameter gain not found in input parameter map.");
  // Two frequencies times two gains; lookups, including the failed one, add nothing to the tree.
  EXPECT_EQ(table->CountCoefficientSets(), 4u);
}

TEST(CoefficientLookupTableTest, DefaultsRangesNeighboursAndTypes) {
  // The frequencies go in out of order, so a default taken from the first inserted value would be
  // 0.3 and not the lowest, 0.1.
  const auto table = GridTable({0.3f, 0.1f, 0.2f}, {-6.0f, 0.0f, 6.0f});
  EXPECT_EQ(table->GetDefaultValueAtIndex(0), 0.1f);
  EXPECT_EQ(table->GetDefaultValueAtIndex(1), -6.0f);
  EXPECT_EQ(table->GetValueRangeAtIndex(0), std::make_pair(0.1f, 0.3f));
  EXPECT_EQ(table->GetValueRangeAtIndex(1), std::make_pair(-6.0f, 6.0f));
  // With two levels the valid indices are 0 and 1. One call goes just past the upper end, the next
  // just below the lower end.
  EXPECT_THROW(table->GetDefaultValueAtIndex(2), ZqException);
  EXPECT_THROW(table->GetParameterTypeAtIndex(-1), ZqException);
  EXPECT_EQ(table->GetParameterTypeNameAtIndex(1).name, "gain");
  EXPECT_EQ(table->GetParameterTypeByName("gain").kind, Table::kFloat);
  EXPECT_EQ(ZqErrorText<ZqException>([&] { table->GetParameterTypeByName("q"); }),
            "const CoefficientLookupTable::FilterParameterType &CoefficientLookupTable::GetParameterTypeByName("
            "std::string) const: parameter q not found");

  const std::map<std::string, float> at{{"frequency", 0.2f}, {"gain", 6.0f}};
  // From 0.2 the sorted frequencies 0.1, 0.2, 0.3 give 0.3 upwards and 0.1 downwards, although
  // they were inserted as 0.3, 0.1, 0.2.
  EXPECT_EQ(table->GetNextValueForParameter("frequency", at).second, 0.3f);
  EXPECT_EQ(table->GetPreviousValueForParameter("frequency", at).second, 0.1f);
  // At the top the next search gives the same value and no node; at the bottom the previous
  // one gives the lowest itself.
  EXPECT_EQ(table->GetNextValueForParameter("gain", at),
            std::make_pair(static_cast<const Table::FilterParameter*>(nullptr), 6.0f));
  // With no gain in the map the search starts from 0, which is itself a stored gain, so one step
  // down from it gives -6.
  const auto bottom = table->GetPreviousValueForParameter("gain", {{"frequency", 0.2f}});  // gain 0 counts
  EXPECT_EQ(bottom.second, -6.0f);
  EXPECT_EQ(table->GetPreviousValueForParameter("gain", {{"frequency", 0.2f}, {"gain", -6.0f}}).second, -6.0f);
  EXPECT_EQ(ZqErrorText<ZqException>([&] { table->GetNextValueForParameter("q", at); }),
            "CoefficientLookupTable::GetNextValueForParameter parameter not found");
  EXPECT_THROW(table->GetPreviousValueForParameter("q", at), ZqException);
}

TEST(CoefficientLookupTableTest, CoefficientSetsKnowTheirPathAndWhetherTheyAreFir) {
  struct Case {
    const char* name;
    std::vector<float> a;
    bool fir;
  };
  // The values after a[0] decide: {1, 0, 0} and {2} have nothing but zeros there and count as FIR,
  // while -0.5 in second place makes the filter recursive.
  for (const Case& c : {Case{"a = 1, 0, 0", {1.0f, 0.0f, 0.0f}, true}, Case{"a = 1, -0.5", {1.0f, -0.5f}, false},
                        Case{"a leading 2 alone", {2.0f}, true}, Case{"no a at all", {}, true}}) {
    // Each case needs a fresh table because the Add calls append to the node's set, so values of
    // an earlier case would stay in front.
    Table table(2, "Test Filter");
    table.AddParameterType(kFrequency);
    table.AddParameterType(kGain);
    auto* node = table.GetRootNode()
                     .AddSubParameter(table.GetParameterTypeAtIndex(0), 0.25f, 2)
                     ->AddSubParameter(table.GetParameterTypeAtIndex(1), 3.0f, 2);
    node->AddBCoefficient(0.5f);
    for (const float a : c.a) node->AddACoefficient(a);
    const auto* set = table.GetCoefficients({{"frequency", 0.25f}, {"gain", 3.0f}});
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(set->fir, c.fir) << c.name;
    // Order 2 means three places for a and for b. Places that were not filled read as 0, except
    // a[0], which reads as 1 when no a was added.
    EXPECT_EQ(set->a.size(), 3u);
    EXPECT_EQ(set->b, (std::vector<float>{0.5f, 0.0f, 0.0f}));
    EXPECT_EQ(set->a[0], c.a.empty() ? 1.0f : c.a[0]) << c.name;
    EXPECT_EQ(set->parameterValues, (std::map<std::string, float>{{"frequency", 0.25f}, {"gain", 3.0f}}));
  }
  // b before a or a before b: the same path.
  Table table(1, "Order One");
  table.AddParameterType(kFrequency);
  auto* first = table.GetRootNode().AddSubParameter(table.GetParameterTypeAtIndex(0), 0.1f, 1);
  auto* second = table.GetRootNode().AddSubParameter(table.GetParameterTypeAtIndex(0), 0.2f, 1);
  // Each node receives one kind of coefficient, so that single call must have recorded the path.
  first->AddACoefficient(1.0f);
  second->AddBCoefficient(1.0f);
  EXPECT_EQ(first->GetFilterCoefficients()->parameterValues, (std::map<std::string, float>{{"frequency", 0.1f}}));
  EXPECT_EQ(second->GetFilterCoefficients()->parameterValues, (std::map<std::string, float>{{"frequency", 0.2f}}));
}

TEST(CoefficientLookupTableTest, BuildingErrorsAreLoggedAndBuildingGoesOn) {
  // Stands before the tables so that it sees what they log while being built. The texts looked for
  // below differ in method name or wording, which keeps each count at 1.
  ZqLogCapture log;
  Table table(2, "Peak Filter");
  table.AddParameterType(kFrequency);
  table.AddParameterType(kGain);
  auto* frequency = table.GetRootNode().AddSubParameter(table.GetParameterTypeAtIndex(0), 0.1f, 2);
  auto* gain = frequency->AddSubParameter(table.GetParameterTypeAtIndex(1), 1.0f, 2);
  // An order 2 set has room for three b values, so the 4 is dropped and logged while 1, 2 and 3
  // stay as they were.
  for (const float b : {1.0f, 2.0f, 3.0f, 4.0f}) gain->AddBCoefficient(b);
  EXPECT_EQ(gain->GetFilterCoefficients()->b, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(log.Count("CoefficientLookupTable::FilterParameter::AddBCoefficient() ERROR Trying to add too many "
                      "'b'-coefficients. From thread "),
            1u);
  // The path in the message runs from the node up to the table's name, so the deepest level comes
  // first.
  EXPECT_EQ(log.Count("Value: 4.00000000, Parameters: -> gain -> frequency -> Peak Filter"), 1u);
  for (const float a : {1.0f, 0.5f, 0.25f, 0.125f}) gain->AddACoefficient(a);
  EXPECT_EQ(log.Count("AddACoefficient() ERROR Trying to add too many 'a'-coefficients."), 1u);

  // Sub-nodes and coefficients never mix.
  EXPECT_EQ(gain->AddSubParameter(table.GetParameterTypeAtIndex(1), 2.0f, 2), nullptr);
  // The refused call gave nullptr and not a node, so calls to AddSubParameter must not be chained
  // on a node that already holds coefficients.
  EXPECT_EQ(log.Count("AddSubParameter() ERROR: Adding both sub parameters and coefficients is not allowed."), 1u);
  // The same rule the other way round: this node already has a gain node below it, so both kinds
  // of coefficient are refused.
  frequency->AddACoefficient(1.0f);
  frequency->AddBCoefficient(1.0f);
  EXPECT_EQ(log.Count("AddACoefficient() ERROR: Adding both sub parameters and coefficients is not allowed."), 1u);
  EXPECT_EQ(log.Count("AddBCoefficient() ERROR: Adding both sub parameters and coefficients is not allowed."), 1u);
  // The refused calls must not leave an empty set behind on the inner node.
  EXPECT_FALSE(frequency->HasFilterCoefficients());

  // A repeated value replaces the earlier node.
  auto* again = frequency->AddSubParameter(table.GetParameterTypeAtIndex(1), 1.0f, 2);
  EXPECT_EQ(log.Count("already got this value"), 1u);
  // The new node starts empty and does not take over the coefficients of the one it replaced. The
  // test makes no further use of the earlier gain pointer.
  EXPECT_FALSE(again->HasFilterCoefficients());
  // The path exists but ends at a node without coefficients, which gives nullptr and a log entry,
  // not an exception.
  EXPECT_EQ(table.GetCoefficients({{"frequency", 0.1f}, {"gain", 1.0f}}), nullptr);
  EXPECT_EQ(log.Count("GetFilterCoefficients() ERROR: No filter coefficients available"), 1u);

  // A level without sub-nodes ends the lookup.
  Table empty(2, "Empty");
  empty.AddParameterType(kFrequency);
  EXPECT_EQ(empty.GetCoefficients({{"frequency", 0.1f}}), nullptr);
  EXPECT_EQ(log.Count("GetSubParameter() ERROR: No sub-parameters available"), 1u);
  // Without stored values there is no lowest one to return, so this query throws where the lookup
  // above gave nullptr.
  EXPECT_THROW(empty.GetDefaultValueAtIndex(0), ZqException);
}

}  // namespace

}  // namespace coefficient_lookup_table_test
