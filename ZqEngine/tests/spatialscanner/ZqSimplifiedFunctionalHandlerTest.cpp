/*
 * Feeds short JSON texts through the parser into a handler that delivers values to readers
 * registered by key path. Each test registers its readers first, then parses, then compares what
 * arrived and which paths are still open. The handler keeps its state between parses, which some
 * tests use to fulfil the paths one document at a time. The later tests cover content of the wrong
 * kind, broken syntax and readers that are cleared during delivery.
 */
#include <core/spatialscanner/ZqSimplifiedFunctionalHandler.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/json/ZqJsonParser.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace zq_simplified_functional_handler_test {

namespace {

// The text is copied into a block that the stream shares, so a temporary string may be passed.
std::shared_ptr<ZqInputStream> Stream(const std::string& text) {
  return std::make_shared<ZqBufferIoStream>(
      std::shared_ptr<const ZqDataBlock>(std::make_shared<ZqContainerDataBlock<std::string>>(std::string(text))));
}

bool Parse(ZqSimplifiedFunctionalHandler& handler, const std::string& text) {
  return ZqJsonParser::Parse(handler, Stream(text), 0);
}

TEST(ZqSimplifiedFunctionalHandlerTest, DeliversRegisteredValuesAndArrays) {
  ZqSimplifiedFunctionalHandler handler;
  double distance = 0.0;
  std::string name;
  std::vector<double> frequencies;
  handler.ReadValue({"profile", "distance"},
                    std::function<void(const double&)>([&distance](const double& value) { distance = value; }));
  handler.ReadValueInto({"target-name"}, name);
  handler.ReadArrayValuesInto({"profile", "frequencies"}, frequencies);
  // The object "other" holds a distance and a list as well, but under a path nobody registered. If
  // only the last key were compared, 9.5 would arrive in place of 2.5.
  EXPECT_TRUE(Parse(handler, R"({"other": {"distance": 9.5, "list": [1.5, 2.5]}, "target-name": "car",
      "profile": {"distance": 2.5, "frequencies": [100.0, 125.0], "note": "x"}})"));
  EXPECT_EQ(distance, 2.5);
  EXPECT_EQ(name, "car");
  EXPECT_EQ(frequencies, (std::vector<double>{100.0, 125.0}));
  EXPECT_TRUE(handler.AllPathsMatched());
  EXPECT_EQ(handler.GetFirstUnmatchedKey(), "");
}

TEST(ZqSimplifiedFunctionalHandlerTest, DeliversNumbersWithoutFractionToReadersOfDoubles) {
  ZqSimplifiedFunctionalHandler handler;
  double distance = 0.0;
  std::vector<double> values;
  std::string kind = "Invalid";
  handler.ReadValue({"profile", "distance"},
                    std::function<void(const double&)>([&distance](const double& value) { distance = value; }));
  handler.ReadArrayValuesInto({"profile", "values"}, values);
  handler.ReadValueInto({"profile", "kind"}, kind);
  // The numbers 2 and 20 are written without a fraction and must still reach readers of doubles,
  // next to 25.0, which is written with one.
  EXPECT_TRUE(Parse(handler, R"({"profile": {"distance": 2, "values": [20, 25.0, "no", true, null], "kind": "k"}})"));
  EXPECT_EQ(distance, 2.0);
  // Texts, booleans and nulls in an array of numbers are passed over.
  EXPECT_EQ(values, (std::vector<double>{20.0, 25.0}));
  EXPECT_EQ(kind, "k");
}

TEST(ZqSimplifiedFunctionalHandlerTest, TellsPathsOfTheSameLastKeyApartAndMatchesWildcards) {
  ZqSimplifiedFunctionalHandler handler;
  std::string a, b, any;
  handler.ReadValueInto({"a", "name"}, a);
  handler.ReadValueInto({"b", "name"}, b);
  // The document names b before a, the reverse of the registrations, so a handler that went by
  // order or by the last key alone would swap the two texts.
  EXPECT_TRUE(Parse(handler, R"({"b": {"name": "second"}, "a": {"name": "first"}})"));
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, "second");

  // The first registration that matches wins.
  ZqSimplifiedFunctionalHandler first;
  std::string wildcard, exact;
  first.ReadValueInto({"*", "name"}, wildcard);
  first.ReadValueInto({"a", "name"}, exact);
  EXPECT_TRUE(Parse(first, R"({"a": {"name": "x"}})"));
  EXPECT_EQ(wildcard, "x");
  // One value goes to one registration only, so the exact path stays without its text although it
  // matches too.
  EXPECT_EQ(exact, "");

  struct Case {
    std::vector<std::string> registered, keyPath;
    bool matches;
  };
  // The wildcard stands for one or more keys: it matches a and also a, b, but not an empty start.
  // Without a wildcard the whole path must agree, so a, distance does not match x, a, distance.
  const Case cases[] = {
      {{"*", "distance"}, {"a", "distance"}, true},       {{"*", "distance"}, {"a", "b", "distance"}, true},
      {{"*", "distance"}, {"distance"}, false},           {{"a", "distance"}, {"b", "distance"}, false},
      {{"a", "distance"}, {"x", "a", "distance"}, false}, {{"distance"}, {"distance"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqSimplifiedFunctionalHandler::MatchesKeyPath(c.registered, c.keyPath), c.matches)
        << testing::PrintToString(c.registered) << " against " << testing::PrintToString(c.keyPath);
  }
}

TEST(ZqSimplifiedFunctionalHandlerTest, NamesTheFirstUnmatchedKeyInKeyOrder) {
  ZqSimplifiedFunctionalHandler handler;
  std::string kind, name;
  std::vector<double> levels;
  double distance = 0.0;
  handler.ReadValue({"profile", "distance"},
                    std::function<void(const double&)>([&distance](const double& value) { distance = value; }));
  handler.ReadValueInto({"target-name"}, name);
  handler.ReadArrayValuesInto({"profile", "dbValues"}, levels);
  handler.ReadValueInto({"profile", "db-value-type"}, kind);
  // Three documents go through the same handler, and a path once matched stays matched, so each
  // parse shortens the list of open ones.
  EXPECT_TRUE(Parse(handler, R"({"target-name": "x"})"));
  EXPECT_FALSE(handler.AllPathsMatched());
  // The order is that of the last keys as text, not of registration, where distance came first.
  // The hyphen sorts before the capital V, so db-value-type comes before dbValues, and distance
  // follows both.
  EXPECT_EQ(handler.GetFirstUnmatchedKey(), "db-value-type");
  EXPECT_TRUE(Parse(handler, R"({"profile": {"db-value-type": "dB_rms_spl"}})"));
  EXPECT_EQ(handler.GetFirstUnmatchedKey(), "dbValues");
  EXPECT_TRUE(Parse(handler, R"({"profile": {"dbValues": [1.0]}})"));
  EXPECT_EQ(handler.GetFirstUnmatchedKey(), "distance");
}

TEST(ZqSimplifiedFunctionalHandlerTest, DeliversOnlyTheFirstOccurrence) {
  ZqSimplifiedFunctionalHandler handler;
  std::vector<std::string> names;
  handler.ReadValue({"name"},
                    std::function<void(const std::string&)>([&names](const std::string& v) { names.push_back(v); }));
  // The array around the objects adds no key to the path, so both names match the registered path,
  // but the second finds it already served.
  EXPECT_TRUE(Parse(handler, R"([{"name": "one"}, {"name": "two"}])"));
  EXPECT_EQ(names, std::vector<std::string>{"one"});
}

TEST(ZqSimplifiedFunctionalHandlerTest, ReportsUnexpectedContentUnderAMatchedKey) {
  struct Case {
    const char* name;
    const char* document;
    std::vector<std::string> errors;
    // The reader's callback stays installed after the report, so the next number reaches it.
    double distance;
  };
  // In the map case x delivers 1.0 and uses up the reader, so the 2.0 of y does not replace it. In
  // the text case "far" is no number and the reader goes on waiting. The key next then arrives
  // while it waits, is reported under profile, and its 1.0 lands in distance.
  const Case cases[] = {
      {"a map where a value is registered",
       R"({"profile": {"distance": {"x": 1.0, "y": 2.0}}})",
       {"Unexpected key entry under matched key distance"},
       1.0},
      {"an array where a value is registered",
       R"({"profile": {"distance": [1.0]}})",
       {"Unexpected array under matched key distance"},
       1.0},
      {"a text where a number is registered",
       R"({"profile": {"distance": "far", "next": 1.0}})",
       {"Unexpected key entry under matched key profile"},
       1.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    ZqSimplifiedFunctionalHandler handler([&errors](const std::string& e) { errors.push_back(e); });
    // The start value differs from every expected one, so a number that was never delivered shows
    // up.
    double distance = -1.0;
    handler.ReadValue({"profile", "distance"},
                      std::function<void(const double&)>([&distance](const double& v) { distance = v; }));
    Parse(handler, c.document);
    EXPECT_EQ(errors, c.errors) << c.name;
    EXPECT_EQ(distance, c.distance) << c.name;
  }
}

TEST(ZqSimplifiedFunctionalHandlerTest, SurvivesSyntaxErrorsAndLogsThemWithoutAnErrorCallback) {
  ZqLogCapture log;
  ZqSimplifiedFunctionalHandler handler;
  std::string name;
  handler.ReadValueInto({"target-name"}, name);
  EXPECT_FALSE(Parse(handler, R"({"target-name": "x", "broken": [1, })"));
  // Values are delivered while the parse runs, not after the document has proved valid. A caller
  // that sees false may therefore already hold some of them.
  EXPECT_EQ(name, "x");
  EXPECT_GE(log.CountAt(1, "ZqSimplifiedFunctionalHandler Unhandeled error: "), 1u);

  // An unexpected key without error callback ends the parse, logged as the parser reports it.
  ZqLogCapture unexpected;
  ZqSimplifiedFunctionalHandler strict;
  double distance = 0.0;
  strict.ReadValue({"distance"}, std::function<void(const double&)>([&distance](const double& v) { distance = v; }));
  // This is the kind of content that an error callback receives in the test above. Without a
  // callback the parse returns false and the message goes to the log.
  EXPECT_FALSE(Parse(strict, R"({"distance": {"x": 1.0}})"));
  EXPECT_GE(unexpected.Count("ZqSimplifiedFunctionalHandler Unhandeled error: Unexpected key entry under matched key "
                             "distance"),
            1u);
}

TEST(ZqSimplifiedFunctionalHandlerTest, ReadsOnAfterAValueWhoseDeliveryClearedItsOwnCallback) {
  // The reader's end action clears the callback that is delivering the value; the parse goes
  // on to deliver the next paths.
  ZqSimplifiedFunctionalHandler handler;
  std::vector<double> seen;
  // The three readers share one list, so it shows the order of delivery as well as the values.
  for (const char* key : {"a", "b", "c"}) {
    handler.ReadValue({key}, std::function<void(const double&)>([&seen](const double& v) { seen.push_back(v); }));
  }
  EXPECT_TRUE(Parse(handler, R"({"a": 1.5, "b": 2.5, "c": 3.5})"));
  EXPECT_EQ(seen, (std::vector<double>{1.5, 2.5, 3.5}));
}

}  // namespace

}  // namespace zq_simplified_functional_handler_test
