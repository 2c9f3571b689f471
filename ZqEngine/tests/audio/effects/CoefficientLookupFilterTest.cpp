/*
 * Checks filters that take their coefficients from a stored grid, first with small tables written
 * as JSON text and then with the full tables in a store on disk. A provider turns either source
 * into a shared table, and a filter holds that table, moves to a grid point when a parameter is
 * set and fades to the new set in the next block. Most small tables hold plain gains, so a block
 * of ones reveals which set is running. The store tests write the files before they create the
 * provider, and use Python to check the table contents and the frequency responses.
 */
#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/audio/effects/FilterEffectProvider.h>

#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedXdgFolders.h"

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace coefficient_lookup_filter_test {

namespace {

// Returns the list by value, since the parsed value it is taken from is a temporary that ends with
// the statement.
ZqKeyValueList ListOf(const std::string& text) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1)->GetKeyValueList();
}

// A table of order 2 whose sets at the normalized frequencies are plain gains (b = [g, 0, 0]
// with g the frequency value times 100), so that a block of ones shows which set runs.
ZqKeyValueList GainTable(const std::string& name, const std::vector<float>& frequencies) {
  std::ostringstream text;
  // Nine digits bring each float back unchanged, so a test that sets 0.04f * 22050 meets the
  // stored grid point and the gains come out exact.
  text.precision(9);
  text << R"({"filter": [{"filterName": ")" << name << R"(", "order": 2, "parameters": [)"
       << R"({"name": "frequency", "type": "normalized-frequency"}], "coefficients": [)";
  for (size_t i = 0; i < frequencies.size(); ++i) {
    // A frequency of 0.04 gives b = [4, 0, 0]. With a = [1, 0, 0] there is no feedback, so the
    // output is four times the input and no history disturbs the reading.
    text << (i ? ", " : "") << R"({"frequency": )" << frequencies[i] << R"(, "a": [1, 0, 0], "b": [)"
         << frequencies[i] * 100.0f << ", 0, 0]}";
  }
  text << "]}]}";
  return ListOf(text.str());
}

// The provider ends with this function, so the returned filter must keep the table alive by
// itself. The table list needs at least one entry, because the first name is taken without a
// check.
std::unique_ptr<CoefficientLookupFilter> Make(const ZqKeyValueList& table, double rate = 44100.0) {
  FilterEffectProvider provider(table);
  const std::string name = provider.GetFilterNames().front();
  return std::make_unique<CoefficientLookupFilter>(provider.GetAndRetainCoefficientLookupTable(name), rate, 1);
}

std::vector<float> Ones(size_t n) { return std::vector<float>(n, 1.0f); }

// Stored frequencies are fractions of half the sample rate, here 22050 Hz. Values are set and read
// in hertz, and what is read back is the grid point taken, not the value asked for.
TEST(CoefficientLookupFilterTest, TakesTheNearerGridPointAndReadsItBackInHertz) {
  const auto filter = Make(GainTable("Lowpass Filter", {1000.0f / 22050.0f, 2000.0f / 22050.0f}));
  // Starts at the lowest stored value.
  EXPECT_NEAR(filter->GetBaseFrequency(), 1000.0f, 1e-2f);
  struct Case {
    float setHz;
    float readHz;
  };
  // 1400 goes down and 1450 goes up, so the boundary lies below the arithmetic middle of 1500; the
  // geometric middle, about 1414, fits both. Values beyond the ends of the grid take the nearest
  // end.
  for (const Case& c : {Case{1450.0f, 2000.0f}, Case{1400.0f, 1000.0f}, Case{5.0f, 1000.0f}, Case{30000.0f, 2000.0f}}) {
    filter->SetValueForKey("frequency", ZqValue(c.setHz));
    EXPECT_NEAR(filter->GetValueForKey("frequency").GetDouble(), c.readHz, 1e-2) << c.setHz;
    // The first block after a change still mixes in the old set, so its output is dropped. The
    // next one shows the new set alone, with a gain of 4.535 for 1000 Hz and 9.07 for 2000 Hz.
    filter->ProcessAudioData(MakeSamplesBlock(Ones(4)));  // the crossfade
    EXPECT_NEAR(SamplesOf(filter->ProcessAudioData(MakeSamplesBlock(Ones(4))))[0], c.readHz / 22050.0f * 100.0f, 1e-4)
        << c.setHz;
  }
  const ZqKeyValueList list = filter->AsList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Begin()->Key(), "enabled");
  EXPECT_EQ(std::next(list.Begin())->Key(), "frequency");
  EXPECT_EQ(ZqThrownText([&] { filter->SetValueForKey("q", ZqValue(2.0)); }),
            "runtime_error: const CoefficientLookupTable::FilterParameterType "
            "&CoefficientLookupTable::GetParameterTypeByName(std::string) const: parameter q not found");
  EXPECT_THROW(filter->GetValueForKey("q"), std::exception);
  // The last case of the loop left the filter at 2000 Hz, and the refused key must not have moved
  // it.
  EXPECT_NEAR(filter->GetBaseFrequency(), 2000.0f, 1e-2f) << "a failed set changes nothing";
}

TEST(CoefficientLookupFilterTest, CascadesOnlyCutoffFiltersAndTakesTheFormerKey) {
  const auto lowpass = Make(GainTable("Lowpass Filter", {0.01f, 0.02f}));
  EXPECT_TRUE(lowpass->IsCascadable());
  // Has to exist before the keys are used, since the messages counted further down come from those
  // calls.
  ZqLogCapture log;
  struct Case {
    const char* key;
    int asked;
    int factor;
  };
  // Factors are kept within 1 to 1024: 0 and -3 become 1, and 5000 becomes 1024. The key "order"
  // sets the same factor, not the order of the whole filter.
  for (const Case& c : {Case{"cascadingFactor", 6, 6}, Case{"cascadingFactor", 0, 1}, Case{"cascadingFactor", -3, 1},
                        Case{"order", 4, 4}, Case{"cascadingFactor", 5000, 1024}}) {
    lowpass->SetValueForKey(c.key, ZqValue(c.asked));
    EXPECT_EQ(lowpass->GetCascadingFactor(), c.factor) << c.key << " " << c.asked;
    EXPECT_EQ(lowpass->GetValueForKey("cascadingFactor").GetInt(), c.factor);
    // The tables have order 2, so a factor of 6 makes a filter of order 12.
    EXPECT_EQ(lowpass->GetEffectiveOrder(), 2 * c.factor);
    const ZqKeyValueList list = lowpass->AsList();
    EXPECT_FALSE(list.HasKey("order"));
    // The factor is listed once it differs from the plain single filter, and always under its
    // present name, so saved settings do not carry the former key on.
    EXPECT_EQ(list.HasKey("cascadingFactor"), c.factor > 1);
  }
  // One of the five cases uses the former key, so the message must appear once and the calls with
  // the present key must stay silent.
  EXPECT_EQ(log.Count("virtual void CoefficientLookupFilter::SetValueForKey(std::string, ZqValue) Using key 'order' is "
                      "deprecated. Use the correctly named 'cascadingFactor' instead"),
            1u);
  // Reading the former key gives the factor as well, 1024 from the last case, and not the
  // effective order of 2048.
  EXPECT_EQ(lowpass->GetValueForKey("order").GetInt(), 1024);
  EXPECT_EQ(log.Count("virtual ZqValue CoefficientLookupFilter::GetValueForKey(std::string) const Using key 'order'"),
            1u);
  // Works backwards from the total: 12 divided by the table order 2 gives the factor 6.
  lowpass->SetEffectiveOrder(12);
  EXPECT_EQ(lowpass->GetCascadingFactor(), 6);

  // Same grid and gains as the lowpass above. The filter name is the one thing that differs, so
  // the name decides whether cascading is allowed.
  const auto peak = Make(GainTable("Peak Filter", {0.01f, 0.02f}));
  EXPECT_FALSE(peak->IsCascadable());
  for (const char* key : {"cascadingFactor", "order"}) {
    EXPECT_EQ(ZqErrorText<ZqException>([&] { peak->SetValueForKey(key, ZqValue(2)); }),
              "virtual void CoefficientLookupFilter::SetValueForKey(std::string, ZqValue) Can only cascade highpass or "
              "lowpass filters")
        << key;
  }
  EXPECT_EQ(peak->GetCascadingFactor(), 1);
}

TEST(CoefficientLookupFilterTest, KeepsTheCutoffOfACascadeWhereItWasAskedFor) {
  // A fine grid: 96 points per octave.
  std::vector<float> grid;
  // Runs from 0.02 to about 0.318, which is 441 Hz to about 7005 Hz at 44100 Hz. Both shifted
  // frequencies, 592 and 1690 Hz, therefore lie inside the grid and are not held at its ends.
  for (int k = 0; k < 96 * 4; ++k) grid.push_back(0.02f * std::pow(2.0f, static_cast<float>(k) / 96.0f));
  for (const char* name : {"Lowpass Filter", "Highpass Filter"}) {
    const auto filter = Make(GainTable(name, grid));
    filter->SetCascadingFactor(6);
    // A second-order Butterworth section has |H|^2 = 1 / (1 + x^4). Six in a row are 3 dB down
    // where (1 + x^4)^6 = 2, so x = (2^(1/6) - 1)^(1/4), about 0.5916.
    const double shift = std::pow(std::pow(2.0, 1.0 / 6.0) - 1.0, 0.25);
    EXPECT_NEAR(filter->GetCascadeCutoffShiftFactor(), shift, 1e-9);
    filter->SetCutoffFrequency(1000.0f);
    // A cascade of lowpasses cuts off below the frequency of its sections, so these must sit
    // higher, and for highpasses lower. The shift is thus divided out in one case and multiplied
    // in for the other.
    const double base = std::string(name) == "Lowpass Filter" ? 1000.0 / shift : 1000.0 * shift;
    // Neighbouring grid points differ by a factor of 2^(1/96), about 0.73 %. The nearest one is at
    // most about 0.36 % away, which the limit of 0.4 % allows for.
    EXPECT_NEAR(filter->GetBaseFrequency(), base, base * 0.004) << name << ": 1690 Hz or 592 Hz, up to the grid";
    EXPECT_NEAR(filter->GetCutoffFrequency(), 1000.0f, 4.0f) << name;
    filter->SetCascadingFactor(1);
    // For one section the shift is (2 - 1)^(1/4) = 1, so both frequencies are the same number and
    // can be compared exactly.
    EXPECT_EQ(filter->GetCutoffFrequency(), filter->GetBaseFrequency()) << name;
  }
}

TEST(CoefficientLookupFilterTest, FadesIntoANewSetOverOneBlock) {
  const auto filter = Make(GainTable("Peak Filter", {0.01f, 0.04f}));  // gains 1 and 4
  // A new filter runs its first set at full weight from sample 0. With a gain of 1 a fade in from
  // silence would show here.
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(MakeSamplesBlock(Ones(4)))), Ones(4));
  filter->SetBaseFrequency(0.04f * 22050.0f);
  // From the old output to the new one, sample i weighing the new by i / n.
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(MakeSamplesBlock(Ones(4)))),
            (std::vector<float>{1.0f, 1.75f, 2.5f, 3.25f}));
  // The fade lasts for one block, whatever its length, so the second block has the gain 4 from its
  // first sample.
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(MakeSamplesBlock(Ones(2)))), (std::vector<float>{4.0f, 4.0f}));
  // The spectrum is that of the current set.
  float frequencies[] = {0.1f, 0.3f};
  float values[] = {1.0f, 0.5f};
  // Multiplies the response into the values already present, 1 * 4 and 0.5 * 4. Callers must
  // therefore fill the array beforehand, with ones if they want the response itself.
  filter->CalculateOutputSpectrum(frequencies, values, 2);
  EXPECT_FLOAT_EQ(values[0], 4.0f);
  EXPECT_FLOAT_EQ(values[1], 2.0f);
}

TEST(CoefficientLookupFilterTest, ClearsItsHistoryOnPlaybackStartAndPassesBlocksWhileDisabled) {
  // y[n] = x[n] + 0.5 y[n-1] at every grid point.
  const auto filter = Make(ListOf(R"({"filter": [{"filterName": "Lowpass Filter", "order": 1,
      "parameters": [{"name": "frequency", "type": "normalized-frequency"}],
      "coefficients": [{"frequency": 0.1, "b": [1, 0], "a": [1, -0.5]}]}]})"));
  // The samples are copied into the block's own data, because the vector passed in ends with this
  // call while the block lives on.
  const auto block = [](std::vector<float> samples, int32_t event) {
    auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
    return std::make_shared<AudioProcessingBlock>(ZqTimestamp(5), StreamEvent{event}, data,
                                                  AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 0);
  };
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(block({1.0f}, StreamEvent::Continuing))), std::vector<float>{1.0f});
  // The sample before left y = 1, so a zero gives 0.5. A jump therefore keeps the history.
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(block({0.0f}, StreamEvent::Jumped))), std::vector<float>{0.5f});
  // With the history kept this would be 0.25; the start of playback clears it before the block is
  // filtered.
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(block({0.0f}, StreamEvent::PlaybackStarted))), std::vector<float>{0.0f});
  const auto output = filter->ProcessAudioData(block({1.0f}, StreamEvent::Continuing));
  // The filter adds no delay, so the timestamp passes through unchanged, in line with the empty
  // list of delays below.
  EXPECT_EQ(output->GetTimestamp(), ZqTimestamp(5));

  // The two ones that pass while disabled must not enter the history. Filtered, they would leave y
  // = 1.75 and the next zero would give 0.875 instead of 0.5.
  filter->SetEnabled(false);
  EXPECT_EQ(SamplesOf(filter->ProcessAudioData(block({1.0f, 1.0f}, StreamEvent::Continuing))),
            (std::vector<float>{1.0f, 1.0f}));
  ZqVector<float> samples{0.0f, 0.0f};
  filter->ProcessAudioData(samples);  // the vector form filters anyway: 0.5, 0.25 from the 1 before
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1], 0.25f);
  // Without the reset the next zero would give 0.125, half of the last output.
  filter->Reset();
  ZqVector<float> after{0.0f};
  filter->ProcessAudioData(after);
  EXPECT_EQ(after[0], 0.0f);
  EXPECT_TRUE(filter->GetFilter()->GetFilterType() == 1);
  EXPECT_TRUE(filter->GetProcessingDelays().empty());

  const auto clone = std::dynamic_pointer_cast<CoefficientLookupFilter>(filter->Clone());
  ASSERT_NE(clone, nullptr);
  // The clone takes over the disabled state along with the table.
  EXPECT_FALSE(clone->IsEnabled());
  EXPECT_EQ(clone->GetFilterName(), "Lowpass Filter");
}

TEST(CoefficientLookupFilterTest, RefusesATableWithoutOrder) {
  FilterEffectProvider provider(ListOf(R"({"filter": [{"filterName": "Odd",
      "parameters": [{"name": "frequency", "type": "normalized-frequency"}]}]})"));
  // Fetching the table succeeds although it has no order, so the error expected next comes from
  // the constructor of the filter.
  const auto table = provider.GetAndRetainCoefficientLookupTable("Odd");
  EXPECT_EQ(ZqErrorText<ZqException>([&] { CoefficientLookupFilter(table, 44100.0, 1); }),
            "CoefficientLookupFilter::CoefficientLookupFilter() Order is < 0");
}

TEST(FilterEffectProviderTest, NamesTablesAfterTheirFilesAndSharesThemWhileHeld) {
  struct Case {
    std::string file;
    std::string name;
  };
  // The ending .json is dropped and underscores become spaces; a name with neither stays as it is.
  for (const Case& c : {Case{"Highpass_Filter.json", "Highpass Filter"}, Case{"Peak_Filter.json", "Peak Filter"},
                        Case{"abc", "abc"}, Case{"a_b.json", "a b"}}) {
    EXPECT_EQ(FilterEffectProvider::GetFilterName(c.file), c.name);
  }
  FilterEffectProvider provider(GainTable("Peak Filter", {0.1f}));
  EXPECT_EQ(provider.GetFilterNames(), std::vector<std::string>{"Peak Filter"});
  const auto table = provider.GetCoefficientLookupTable(FilterEffectProvider::Peak);
  // The table is held by the local variable, so the second request must return the same object and
  // not a second copy.
  EXPECT_EQ(provider.GetCoefficientLookupTable(FilterEffectProvider::Peak), table);
  const auto filter = provider.CreateCoefficientLookupFilter(FilterEffectProvider::Peak, 48000.0);
  EXPECT_EQ(filter->GetSampleRate(), 48000.0);
  EXPECT_EQ(filter->GetCascadingFactor(), 1);
  // Each id stands for a filter name, so a known id without a table gives the text for an unknown
  // name. A number outside the ids fails earlier, with a text of its own.
  EXPECT_EQ(ZqErrorText<ZqException>([&] { provider.GetCoefficientLookupTable(FilterEffectProvider::Lowpass); }),
            "FilterEffectProvider::GetAndRetainCoefficientLookupTable unknown filter name: Lowpass Filter");
  EXPECT_EQ(ZqErrorText<ZqException>(
                [&] { provider.GetCoefficientLookupTable(static_cast<FilterEffectProvider::FilterId>(7)); }),
            "Unknown FilterEffectProvider::FilterId.");
}

// The built-in tables, written into a store of this test's own.
class BuiltInFilterTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  }

  // GoogleTest builds a new fixture for each test, so the folders start fresh every time. The test
  // that expects no store relies on that, whatever order the tests run in.
  ZqScopedXdgFolders mXdg;
};

// A missing store is no error when the provider is created. It shows later, when a table is asked
// for by name.
TEST_F(BuiltInFilterTablesTest, WithoutAStoreTheProviderKnowsNoTable) {
  FilterEffectProvider provider;
  EXPECT_TRUE(provider.GetFilterNames().empty());
  EXPECT_EQ(ZqErrorText<ZqException>([&] { provider.GetCoefficientLookupTable(FilterEffectProvider::Peak); }),
            "FilterEffectProvider::GetAndRetainCoefficientLookupTable unknown filter name: Peak Filter");
}

TEST_F(BuiltInFilterTablesTest, ReadsATableOnceWhileFiltersHoldItAndRefusesAWrongName) {
  std::string output;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("Lowpass Filter", &output)) << output;
  FilterEffectProvider provider;
  ASSERT_EQ(provider.GetFilterNames(), std::vector<std::string>{"Lowpass Filter"});
  auto first = provider.CreateCoefficientLookupFilter(FilterEffectProvider::Lowpass, 44100.0);
  // A weak pointer watches the table without holding it. The temporary returned here ends with the
  // statement, which leaves the filter as the sole owner.
  std::weak_ptr<const CoefficientLookupTable> held = provider.GetCoefficientLookupTable(FilterEffectProvider::Lowpass);
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(provider.GetCoefficientLookupTable(FilterEffectProvider::Lowpass), held.lock());
  first.reset();
  EXPECT_TRUE(held.expired()) << "the provider keeps no table alive";
  // The earlier table is gone at this point, so the provider has to read it from the store again.
  EXPECT_EQ(provider.GetCoefficientLookupTable(FilterEffectProvider::Lowpass)->GetFilterName(), "Lowpass Filter");

  // A file whose document names another filter than the file does.
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  // Set before the script is started, since a child process takes its environment at launch, and
  // held until the end of the test.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  // Puts a document that calls itself "Lowpass Filter" under the file name of the peak filter, so
  // the two names contradict each other.
  ASSERT_TRUE(ZqRunReferenceTool(std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR +
                                     "/audio/eq_reference.py encipher " +
                                     zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts") + " " +
                                     zqtest::Quoted(folder) + " filters/Peak_Filter.json",
                                 R"({"filter": [{"filterName": "Lowpass Filter", "order": 2}]})"));
  FilterEffectProvider renamed;
  // The error text gives the name the file has on disk, which is a hash of its path, so the test
  // derives it in the same way.
  const std::string stored = ZqCryptoUtils::GetHashedFilenameForFilepath("filters/Peak_Filter.json");
  EXPECT_EQ(ZqErrorText<ZqException>([&] { renamed.GetCoefficientLookupTable(FilterEffectProvider::Peak); }),
            "Error in filter defined in '" + folder + "/" + stored + "': Expected filter name 'Peak Filter'");
}

// The stored tables read by Python's json hold what the provider reads from them.
TEST_F(BuiltInFilterTablesTest, PythonReadsTheSameTablesFromTheStore) {
  std::string output;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const auto listing =
      ZqRunReferenceTool(std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/audio/eq_reference.py tables " +
                             zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts") + " " + zqtest::Quoted(folder),
                         "");
  ASSERT_TRUE(listing) << "eq_reference.py tables failed";
  FilterEffectProvider provider;
  std::istringstream lines(*listing);
  size_t count = 0;
  // Each line describes one table as name|order|parameters|number of sets|result. The lines are
  // counted because an empty listing would otherwise pass without a single comparison.
  for (std::string line; std::getline(lines, line); ++count) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << line;
    const auto table = provider.GetAndRetainCoefficientLookupTable(fields[0]);
    EXPECT_EQ(std::to_string(table->GetOrder()), fields[1]) << fields[0];
    std::string names;
    // Joined in the order of the table's levels, so the same parameters in another order count as
    // a difference.
    for (int level = 0; level < table->GetParameterTypeCount(); ++level) {
      names += (level ? "," : "") + table->GetParameterTypeAtIndex(level).name;
    }
    EXPECT_EQ(names, fields[2]) << fields[0];
    EXPECT_EQ(std::to_string(table->CountCoefficientSets()), fields[3]) << fields[0];
    EXPECT_EQ(fields[4], "ok") << fields[0];
  }
  EXPECT_EQ(count, 5u);
}

// Every kind of filter over its grid: the spectrum the system gives matches scipy's sosfreqz of
// the same sections.
TEST_F(BuiltInFilterTablesTest, ResponsesAcrossTheGridMatchScipy) {
  std::string output;
  ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
  FilterEffectProvider provider;
  ASSERT_EQ(provider.GetFilterNames().size(), 5u);

  std::vector<float> frequencies;
  // 64 points at equal ratios from 0.0001 to 0.4999, just short of 0.5, so the low frequencies are
  // covered as densely as the high ones.
  for (int k = 0; k < 64; ++k) frequencies.push_back(1e-4f * std::pow(4999.0f, static_cast<float>(k) / 63.0f));

  std::ostringstream cases;
  cases.precision(9);
  size_t count = 0;
  // Writes one line per case: the factor, six coefficients for each section, then the frequencies
  // and the filter's own response. The reference gets the set the filter has chosen, so the
  // frequencies set below need not lie on the grid.
  const auto addCase = [&](CoefficientLookupFilter& filter) {
    const auto current = filter.GetFilter();
    const ZqVector<float> b = current->GetFeedforwardCoefficients();
    const ZqVector<float> a = current->GetFeedbackCoefficients();
    cases << current->GetCascadingFactor();
    // A cascade runs the same set several times, so the same six numbers are written once per
    // section.
    for (int s = 0; s < current->GetCascadingFactor(); ++s) {
      for (int k = 0; k < 3; ++k) cases << ' ' << b[k];
      for (int k = 0; k < 3; ++k) cases << ' ' << a[k];
    }
    std::vector<float> at = frequencies;
    // Starts from ones because the spectrum is multiplied into what the array holds.
    std::vector<float> values(frequencies.size(), 1.0f);
    filter.CalculateOutputSpectrum(at.data(), values.data(), static_cast<int>(values.size()));
    cases << " |";
    for (const float f : frequencies) cases << ' ' << f;
    cases << " |";
    for (const float v : values) cases << ' ' << v;
    cases << '\n';
    ++count;
  };

  for (const double rate : {44100.0, 48000.0}) {
    const float nyquist = static_cast<float>(rate / 2.0);
    for (const auto id : {FilterEffectProvider::Highpass, FilterEffectProvider::Lowpass}) {
      auto filter = provider.CreateCoefficientLookupFilter(id, rate);
      for (const int cascade : {1, 6}) {
        filter->SetCascadingFactor(cascade);
        // 35 frequencies at ratios of 1.25. They set the base frequency, so the shift of a cascade
        // does not move them and both factors are tested at the same points.
        for (float f = 0.0004f; f < 0.98f; f *= 1.25f) {
          filter->SetBaseFrequency(f * nyquist);
          addCase(*filter);
        }
      }
    }
    for (const auto id : {FilterEffectProvider::Highshelf, FilterEffectProvider::Lowshelf}) {
      auto filter = provider.CreateCoefficientLookupFilter(id, rate);
      // Twelve frequencies and five gains make 60 cases for each shelf and rate. The gains cover
      // cut, boost and 0 dB.
      for (float f = 0.004f; f < 0.72f; f *= 1.6f) {
        for (const double gain : {-21.0, -7.5, 0.0, 6.0, 20.5}) {
          filter->SetBaseFrequency(f * nyquist);
          filter->SetValueForKey("gain", ZqValue(gain));
          addCase(*filter);
        }
      }
    }
    auto peak = provider.CreateCoefficientLookupFilter(FilterEffectProvider::Peak, rate);
    // Ten frequencies, five gains and four values of q make 200 cases per rate. With 140 for the
    // cutoff filters and 120 for the shelves that is 460, or 920 over both rates.
    for (float f = 0.004f; f < 0.5f; f *= 1.7f) {
      for (const double gain : {-21.0, -9.0, 0.0, 4.0, 21.0}) {
        for (const double q : {1.0, 2.5, 6.3, 15.0}) {
          peak->SetBaseFrequency(f * nyquist);
          peak->SetValueForKey("gain", ZqValue(gain));
          peak->SetValueForKey("q", ZqValue(q));
          addCase(*peak);
        }
      }
    }
  }
  const auto reference = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/audio/eq_reference.py sosfreqz", cases.str());
  ASSERT_TRUE(reference) << "eq_reference.py failed";
  std::istringstream lines(*reference);
  size_t seen = 0;
  double worst = 0.0;
  for (double deviation = 0.0, compared = 0.0; lines >> deviation >> compared; ++seen) {
    // A case in which no point was compared would report a deviation of 0 and look perfect, so
    // each must have compared something.
    EXPECT_GT(compared, 0.0) << "case " << seen;
    worst = std::max(worst, deviation);
  }
  // Reading stops at the first text that is not a pair of numbers. Matching the counts makes sure
  // that a short or broken answer does not pass on the cases before it.
  EXPECT_EQ(seen, count);
  EXPECT_LT(worst, 0.05) << "largest difference from sosfreqz in dB";
}

}  // namespace

}  // namespace coefficient_lookup_filter_test
