/*
 * Feeds small JSON filter documents to FilterJsonParser and inspects the CoefficientLookupTable it
 * builds. Each declared parameter forms one level of a tree, and the values of a coefficient
 * object select the path down to the node that holds its set. Structural errors throw, while
 * mismatched names or a wrong number of levels are mostly logged, with reading carried on. Member
 * order matters, because values are matched to levels by position and the filter order must come
 * before the coefficients.
 */
#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/audio/effects/FilterJsonParser.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace filter_json_parser_test {

namespace {

// The name "doc.json" is there to be found again in the error and log texts.
std::shared_ptr<CoefficientLookupTable> Read(const std::string& text) {
  return FilterJsonParser::ReadDocument(ZqBufferIoStream::Open(text), "doc.json");
}

// Gives the input for the other route into the parser, which starts from an already parsed list
// and has no source path.
ZqKeyValueList ListOf(const std::string& text) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1)->GetKeyValueList();
}

// A document with one filter object of the given members.
std::string Document(const std::string& members) { return R"({"filter": [{)" + members + "}]}"; }

// Declares two levels: frequency directly under the root, gain below it.
const std::string kFrequencyGain =
    R"("parameters": [{"name": "frequency", "type": "normalized-frequency", "unit": "Nyquist"},
                      {"name": "gain", "type": "float", "unit": "dB"}])";

TEST(FilterJsonParserTest, BuildsTheTreeSharingTheNodesOfCommonLeadingValues) {
  // Both objects share frequency 0.1, so they should meet in one node with two gain children. The
  // second gives "a" before "b" to show that the order of these two does not matter. Order 2 goes
  // with three coefficients in each list.
  const std::string text = Document(R"("filterName": "Shelf", "order": 2, )" + kFrequencyGain + R"(,
      "coefficients": [{"frequency": 0.1, "gain": -3, "b": [1, 2, 3], "a": [1, -0.5, 0.25]},
                       {"frequency": 0.1, "gain": 3, "a": [1, 0, 0], "b": [4, 5, 6]}])");
  // The same from a stream, from a key-value list and through the reader interface.
  FilterJsonParser parser;
  const ZqKeyValueList list = ListOf(text);
  for (const auto& table : {Read(text), FilterJsonParser::ReadDocument(ZqBufferIoStream::Open(text), ""),
                            parser.GetCoefficientLookupTable(list)}) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetFilterName(), "Shelf");
    EXPECT_EQ(table->GetOrder(), 2);
    ASSERT_EQ(table->GetParameterTypeCount(), 2);
    EXPECT_EQ(table->GetParameterTypeAtIndex(0).kind, CoefficientLookupTable::kNormalizedFrequency);
    EXPECT_EQ(table->GetParameterTypeAtIndex(0).unit, "Nyquist");
    EXPECT_EQ(table->GetParameterTypeAtIndex(1).kind, CoefficientLookupTable::kFloat);
    const auto& root = table->GetRootNode();
    // First and last child being the same node means the root has exactly one child.
    ASSERT_EQ(root.GetFirstSubParameter(), root.GetLastSubParameter()) << "one frequency node";
    const auto* frequency = root.GetFirstSubParameter();
    EXPECT_EQ(frequency->GetFirstSubParameter()->GetValue(), -3.0f);
    EXPECT_EQ(frequency->GetLastSubParameter()->GetValue(), 3.0f);
    const auto* low = table->GetCoefficients({{"frequency", 0.1f}, {"gain", -3.0f}});
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->b, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(low->a, (std::vector<float>{1, -0.5f, 0.25f}));
    // Nonzero feedback after the leading 1 (-0.5 and 0.25) makes the set recursive; the other set
    // has only zeros there and counts as FIR.
    EXPECT_FALSE(low->fir);
    const auto* high = table->GetCoefficients({{"frequency", 0.1f}, {"gain", 3.0f}});
    EXPECT_EQ(high->b, (std::vector<float>{4, 5, 6}));
    EXPECT_TRUE(high->fir);
    EXPECT_EQ(table->CountCoefficientSets(), 2u);
  }
}

TEST(FilterJsonParserTest, OrderOneSetsAreFirOrIirByTheirFeedback) {
  struct Case {
    std::string a;
    bool fir;
  };
  // The feed-forward part is the same in both cases, so the second value of "a" alone decides.
  for (const Case& c : {Case{"[1, 0]", true}, Case{"[1, -0.9]", false}}) {
    const auto table =
        Read(Document(R"("order": 1, "parameters": [{"name": "frequency", "type": "normalized-frequency"}],
        "coefficients": [{"frequency": 0.1, "b": [0.5, 0.5], "a": )" +
                      c.a + "}]"));
    const auto* set = table->GetCoefficients({{"frequency", 0.1f}});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->b, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(set->fir, c.fir) << c.a;
  }
  // "order" as a real is truncated.
  EXPECT_EQ(Read(Document(R"("order": 4.0)"))->GetOrder(), 4);
  // 4.7 would become 5 if it were rounded.
  EXPECT_EQ(Read(Document(R"("order": 4.7)"))->GetOrder(), 4);
}

TEST(FilterJsonParserTest, RefusesWhatCannotBeBuilt) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The texts are compared whole, so rewording a message, its prefix or the file name breaks a
  // case. With one declared parameter, "f" takes index 0 and "g" asks for index 1, which does not
  // exist. The order 1e300 does not fit an int, yet gets the same range error as -2.
  const Case cases[] = {
      {"parameter of an unknown type", Document(R"("order": 2, "parameters": [{"name": "n", "type": "integer"}])"),
       "runtime_error: FilterXmlParser::on_start_element() ERROR (in file doc.json) Unknown parameter type 'integer'."},
      {"parameter without a type", Document(R"("order": 2, "parameters": [{"name": "n"}])"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: type"},
      {"parameter without a name", Document(R"("order": 2, "parameters": [{"type": "float"}])"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: name"},
      {"more values than levels",
       Document(R"("order": 1, "parameters": [{"name": "f", "type": "float"}], "coefficients": [{"f": 1, "g": 2}])"),
       "runtime_error: CoefficientLookupTable::GetParameterTypeAtIndex() index 1 beyond the 1 parameters"},
      {"coefficients before the order",
       Document(R"("parameters": [{"name": "f", "type": "float"}], "coefficients": [{"f": 1, "b": [1]}], "order": 1)"),
       "runtime_error: FilterJsonParser::FilterFileParser ERROR (in file doc.json) Coefficients before the filter "
       "order."},
      {"coefficients outside a filter", R"({"coefficients": [{"f": 1}]})",
       "runtime_error: FilterJsonParser::FilterFileParser ERROR (in file doc.json) Coefficients outside a filter."},
      {"negative order", Document(R"("order": -2)"),
       "runtime_error: FilterJsonParser::FilterFileParser ERROR (in file doc.json) Filter order outside 0 to 8191."},
      {"huge order", Document(R"("order": 1e300)"),
       "runtime_error: FilterJsonParser::FilterFileParser ERROR (in file doc.json) Filter order outside 0 to 8191."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Read(c.text); }), c.error) << c.name;
  }
  // From a key-value list the source path is empty.
  EXPECT_EQ(ZqThrownText([&] {
              // The list overload rejects the same content; just the path in the parentheses is
              // missing.
              FilterJsonParser().GetCoefficientLookupTable(
                  ListOf(Document(R"("order": 2, "parameters": [{"name": "n", "type": "integer"}])")));
            }),
            "runtime_error: FilterXmlParser::on_start_element() ERROR (in file ) Unknown parameter type 'integer'.");
  // An empty coefficient list outside a filter is tolerated and yields a null table, whereas a
  // list with an object in it throws, as in the cases above. Callers must therefore check for
  // null.
  EXPECT_EQ(Read(R"({"coefficients": []})"), nullptr) << "no filter, no table";
  // A string argument is taken as a path to open, not as JSON text.
  EXPECT_THROW(FilterJsonParser().GetCoefficientLookupTable("/nonexistent/Peak_Filter.json"), ZqIoException);
}

TEST(FilterJsonParserTest, LogsMismatchesAndKeepsTheObject) {
  // The capture has to exist before the first read, and it collects the messages of both reads in
  // this test.
  ZqLogCapture log;
  // The first object swaps its names, the second lacks a gain, and the third wants to go below the
  // node where the second left its set.
  const auto table = Read(Document(R"("order": 2, )" + kFrequencyGain + R"(,
      "coefficients": [{"gain": 0.2, "frequency": 3, "b": [1, 0, 0]},
                       {"frequency": 0.1, "b": [2, 0, 0]},
                       {"frequency": 0.1, "gain": 1, "b": [3, 0, 0]}])"));
  ASSERT_NE(table, nullptr);
  // Stored under the values in the order given: the level "frequency" got 0.2, "gain" 3.
  const auto* swapped = table->GetCoefficients({{"frequency", 0.2f}, {"gain", 3.0f}});
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(swapped->b[0], 1.0f);
  EXPECT_EQ(log.Count("FilterXmlParser::on_start_element() ERROR (in file doc.json) Expected 'frequency'-element, but "
                      "found 'gain'-element."),
            1u);
  // The swap is reported once per level, so one object yields two messages.
  EXPECT_EQ(log.Count("Expected 'gain'-element, but found 'frequency'-element."), 1u);
  // Fewer values than levels: the set hangs one level up, and a later object cannot go below it.
  EXPECT_EQ(log.Count("nestingLevel != paramaterTypeCount"), 1u);
  // The 0.1 node comes first although 0.2 was read earlier, so siblings stand in order of value.
  // It still holds the second object's set, with b[0] = 2.
  EXPECT_EQ(table->GetRootNode().GetFirstSubParameter()->GetFilterCoefficients()->b[0], 2.0f);
  EXPECT_EQ(log.Count("AddSubParameter() ERROR: Adding both sub parameters and coefficients is not allowed."), 1u);

  // A syntax error ends the read; what was read stands.
  const auto cut = Read(Document(R"("filterName": "Cut", "order": 2, )" + kFrequencyGain + R"(,
      "coefficients": [{"frequency": 0.1, "gain": 1, "b": [1, 0, 0]}, {"frequency": )"));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->GetFilterName(), "Cut");
  EXPECT_EQ(cut->CountCoefficientSets(), 1u);
  // The syntax error is reported in the log and not thrown, so a caller gets a usable but shorter
  // table.
  EXPECT_EQ(log.Count("void FilterJsonParser::FilterFileParser::OnError(ZqJsonParser &, const std::string &): "), 1u);
}

}  // namespace

}  // namespace filter_json_parser_test
