/*
 * Checks the XML path in both directions: ZqXmlParser turns text into handler events, TreeBuilder
 * turns the events into a ZqXmlElement tree, and Convert and ZqXmlWriter lead from trees to
 * key-value data and back to text. Parse and Document wrap the two text ends for the tests. Parse
 * problems are collected in the builder, while the writer and Convert throw, so the tests look for
 * errors in two ways. The main rule is that a document the reader accepts must survive being
 * written and read again, and that input which can't survive is refused.
 */
#include "support/ZqErrorText.h"
#include "support/ZqRandomValueTree.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/xml/ZqXmlContentHandler.h>
#include <zqf/xml/ZqXmlConvert.h>
#include <zqf/xml/ZqXmlParser.h>
#include <zqf/xml/ZqXmlWriter.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using Xml::Convert;
using Xml::ZqXmlElement;

namespace {

// Builds the element tree of a document, as the external API's handler does.
class TreeBuilder : public ZqXmlContentHandler {
 public:
  // The new element waits on mOpen and is not yet given to its parent, because its text and
  // children arrive later.
  void OnStartElement(ZqXmlParser&, const std::string& name,
                      const std::map<std::string, std::string>& attributes) override {
    events.push_back("start " + name);
    mOpen.push_back(ZqXmlElement{name, "", attributes, {}});
  }
  // Closes the innermost open element and moves it into its parent, so children keep document
  // order. The one closed last has no parent and becomes root. It relies on the parser pairing
  // each end with an earlier start, since mOpen.back() needs a non-empty stack.
  void OnEndElement(ZqXmlParser&, const std::string& name) override {
    events.push_back("end " + name);
    ZqXmlElement element = std::move(mOpen.back());
    mOpen.pop_back();
    if (mOpen.empty()) {
      root = std::move(element);
    } else {
      mOpen.back().children.push_back(std::move(element));
    }
  }
  // Text is appended because one element can get it in several pieces, for example before and
  // after a child. The pieces are joined, so their position among the children is lost. Text
  // outside the root is dropped.
  void OnCharacters(ZqXmlParser&, const std::string& text) override {
    if (!mOpen.empty()) mOpen.back().text += text;
  }
  void OnError(ZqXmlParser&, int line, const std::string& message) override {
    errors.push_back(std::to_string(line) + ": " + message);
  }

  // Stays a default element if the document breaks off before its outermost end.
  ZqXmlElement root;
  std::vector<std::string> events;
  std::vector<std::string> errors;

 private:
  // Elements started but not yet ended, outermost first.
  std::vector<ZqXmlElement> mOpen;
};

// A broken document doesn't throw here; callers have to look at errors before they use root.
TreeBuilder Parse(const std::string& text) {
  TreeBuilder builder;
  ZqXmlParser::CreateParserInstance(builder)->Parse(ZqBufferIoStream::Open(text));
  return builder;
}

ZqXmlElement Element(std::string name, std::string text = "", std::map<std::string, std::string> attributes = {},
                     std::vector<ZqXmlElement> children = {}) {
  return ZqXmlElement{std::move(name), std::move(text), std::move(attributes), std::move(children)};
}

// The quote also applies to the XML declaration. For an attribute whose value contains it, the
// writer may use the other one.
std::string Document(const ZqXmlElement& root, char quote = '"') {
  return Xml::ZqXmlWriter::WriteDocument(root, Xml::ZqXmlWriterOptions{quote});
}

TEST(ZqXmlConvertTest, ElementShapes) {
  // An element with no text, attributes or children becomes Null, not an empty string or list.
  EXPECT_EQ(Convert::ZqValueFromXml(Element("empty")).Value().GetValueType(), ZqValue::ZqValueType::Null);
  EXPECT_EQ(Convert::ZqValueFromXml(Element("t", "hello")).Value().GetString(), "hello");
  // Attributes come first with "@" before their names, sorted by the map, so "a" precedes "z"
  // although it was given second. Children follow, and the element's own text comes last under
  // "#text".
  const ZqXmlElement mixed = Element("m", "body", {{"z", "1"}, {"a", "2"}}, {Element("c", "x")});
  const ZqKeyValuePair pair = Convert::ZqValueFromXml(mixed);
  EXPECT_EQ(pair.Key(), "m");
  std::vector<std::string> keys;
  for (const auto& inner : pair.Value().GetKeyValueList()) keys.push_back(inner.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"@a", "@z", "c", "#text"}));
  EXPECT_EQ(pair.Value().GetKeyValueList().Get("#text").GetString(), "body");
}

TEST(ZqXmlConvertTest, RepeatedNamesBecomeAListAtTheFirstPlace) {
  // A name that occurs once stays a plain value, and from two on it becomes a list. A list of one
  // item can therefore not be told from a single value after reading.
  for (int count : {1, 2, 3}) {
    ZqXmlElement parent = Element("p");
    parent.children.push_back(Element("first", "0"));
    for (int i = 0; i < count; ++i) parent.children.push_back(Element("r", std::to_string(i)));
    parent.children.push_back(Element("last", "9"));
    const ZqKeyValueList list = Convert::ZqValueFromXml(parent).Value().GetKeyValueList();
    std::vector<std::string> keys;
    for (const auto& pair : list) keys.push_back(pair.Key());
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "r", "last"}));
    if (count == 1) {
      EXPECT_EQ(list.Get("r").GetString(), "0");
    } else {
      EXPECT_EQ(list.Get("r").GetValueList().Size(), static_cast<size_t>(count));
      EXPECT_EQ(list.Get("r").GetValueList()[count - 1].GetString(), std::to_string(count - 1));
    }
  }
  // Bare siblings passed straight to KvlFromXml are not merged, so a repeated name throws there.
  EXPECT_THROW(Convert::KvlFromXml({Element("a"), Element("a")}), std::invalid_argument);
}

TEST(ZqXmlConvertTest, ValuesToElements) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("n", ZqValue(3)));
  list.Add(ZqKeyValuePair("b", ZqValue(true)));
  list.Add(ZqKeyValuePair("t", ZqValue(ZqTimestamp(1500000000000000000LL))));
  list.Add(ZqKeyValuePair("none", ZqValue()));
  // An empty list writes no element at all, while the null above writes an empty one. That is why
  // "gone" is absent after reading back and "none" is still there as Null.
  list.Add(ZqKeyValuePair("gone", ZqValue(ZqValueList())));
  // A list becomes one element per item, each under the same name.
  list.Add(ZqKeyValuePair("rep", ZqValue(ZqValueList{ZqValue("a"), ZqValue("b")})));
  ZqKeyValueList inner;
  // Keys starting with "@" become attributes and "#text" becomes the element's text. The
  // attributes are written sorted, so alpha comes out before zeta despite the order here.
  inner.Add(ZqKeyValuePair("@zeta", ZqValue(1)));
  inner.Add(ZqKeyValuePair("@alpha", ZqValue("x")));
  inner.Add(ZqKeyValuePair("#text", ZqValue("body")));
  inner.Add(ZqKeyValuePair("child", ZqValue("c")));
  list.Add(ZqKeyValuePair("inner", ZqValue(inner)));
  ZqXmlElement root = Element("root");
  root.children = Convert::XmlFromKvl(list);
  // The time value counts nanoseconds, which is why the text has nine decimals.
  EXPECT_EQ(Document(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><n>3</n><b>true</b><t>2017/07/14 02:40:00.000000000</t>"
            "<none></none><rep>a</rep><rep>b</rep><inner alpha=\"x\" zeta=\"1\">body<child>c</child></inner></root>\n");
  EXPECT_EQ(Document(Element("a", "", {{"k", "v"}}), '\''), "<?xml version='1.0' encoding='UTF-8'?>\n<a k='v'></a>\n");

  // Back from XML every scalar is text.
  const ZqKeyValueList back = Convert::ZqValueFromXml(Parse(Document(root)).root).Value().GetKeyValueList();
  EXPECT_EQ(back.Get("n").GetString(), "3");
  EXPECT_EQ(back.Get("b").GetString(), "true");
  EXPECT_EQ(back.Get("none").GetValueType(), ZqValue::ZqValueType::Null);
  EXPECT_FALSE(back.HasKey("gone"));
}

TEST(ZqXmlConvertTest, RefusesWhatXmlCannotCarry) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { Convert::XmlFromZqValue("d", ZqValue(ZqHeapDataBlock::CreateFromString("x"))); }),
            "Unknown or invalid value type when generating XML from ZqKeyValueList");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              Convert::XmlFromZqValue("l", ZqValue(ZqValueList{ZqValue(ZqValueList{ZqValue(1), ZqValue(2)})}));
            }),
            "Invalid ZqKeyValueList for XML conversion. Got list of lists");
  // Even an empty list inside a list is refused, although an empty list directly under a key is
  // just left out.
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { Convert::XmlFromZqValue("l", ZqValue(ZqValueList{ZqValue(ZqValueList())})); }),
            "Invalid ZqKeyValueList for XML conversion. Got list of lists");
  struct Case {
    ZqXmlElement element;
    std::string error;
  };
  // The message names the step that failed, so each row also fixes where its problem must be
  // caught: at the element name, an attribute or the text.
  const std::string startElement = "Error at xmlTextWriterStartElement";
  const std::string writeAttribute = "Error at xmlTextWriterWriteAttribute";
  const std::string writeString = "Error at xmlTextWriterWriteString";
  // Names fail when they are empty, hold a blank, start a part with a digit, or have a misplaced
  // or second colon. Namespace declarations are refused as attributes because the reader drops
  // them and they would be lost. The size limits are tested just above or near the edge: 50001
  // name bytes, and 1500001 quotes that take six bytes each when escaped. The text with a NUL
  // gives its length, as a plain literal would end before it.
  const std::vector<Case> cases = {
      {Element(""), startElement},
      {Element("a b"), startElement},
      {Element("1x"), startElement},
      {Element("a:b:c"), startElement},
      {Element("Y:Y:s:-"), startElement},
      {Element(":a"), startElement},
      {Element("a:"), startElement},
      {Element("a:1"), startElement},
      {Element("a\xC1\x8D"), startElement},
      {Element(std::string(50001, 'n')), startElement},
      {Element("a", "", {{"", "v"}}), writeAttribute},
      {Element("a", "", {{"k", "bell \x07"}}), writeAttribute},
      {Element("a", "", {{"x:y:z", "v"}}), writeAttribute},
      {Element("a", "", {{"xmlns", "urn:x"}}), writeAttribute},
      {Element("a", "", {{"xmlns:p", "urn:x"}}), writeAttribute},
      {Element("a", "", {{"k", "\xC1\x8D"}}), writeAttribute},
      {Element("a", "", {{"k", std::string(1500001, '"')}}), writeAttribute},  // 9 MB escaped
      {Element("a", "bad \xff utf-8"), writeString},
      {Element("a", std::string("nul \0", 5)), writeString},
      {Element("a", "overlong \xC1\x8D"), writeString},
      {Element("a", "overlong \xE0\x81\x81"), writeString},
      {Element("a", "overlong \xF0\x80\x81\x81"), writeString},
      {Element("a", "surrogate \xED\xA0\x80"), writeString},
      {Element("a", "not a character \xEF\xBF\xBE"), writeString},
      {Element("a", "beyond U+10FFFF \xF4\x90\x80\x80"), writeString},
      {Element("a", "cut \xE2\x82"), writeString},
  };
  // The row number identifies the case, since the elements themselves can be huge or hold
  // unprintable bytes.
  for (size_t row = 0; row < cases.size(); ++row) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Document(cases[row].element); }), cases[row].error)
        << "row " << row;
  }
}

// The tree as one line, to compare trees and show the difference.
std::string Describe(const ZqXmlElement& element) {
  std::string text = "<" + element.name;
  for (const auto& [name, value] : element.attributes) text += " " + name + "=[" + value + "]";
  text += ">[" + element.text + "]";
  for (const ZqXmlElement& child : element.children) text += Describe(child);
  return text + "</>";
}

// Every document the reader accepts reads back the same after the writer has written its tree
// (with either quote), unless the writer refuses the tree; the documents the reader used to pass
// on to a writer that wrote what the reader then refused are refused when read.
TEST(ZqXmlRoundTripTest, WhatIsReadIsWrittenAndReadBackOrRefused) {
  struct Case {
    std::string document;
    bool readable;
  };
  // The last rows hold characters that change if written plainly. A carriage return given as a
  // reference must be written as one again, because a literal one is read as a newline; a literal
  // tab or newline in an attribute is read as a blank. The sequence of two closing brackets and a
  // greater-than sign may not stand unescaped in text.
  const Case cases[] = {
      {"<r><![CDATA[\xC1\x8D]]></r>", false},          // overlong 'M'
      {"<r><![CDATA[\xE0\x81\x81]]></r>", false},      // overlong 'A', three bytes
      {"<r><![CDATA[\xF0\x80\x81\x81]]></r>", false},  // overlong 'A', four bytes
      {"<r><![CDATA[ok \xC3\xA9]]></r>", true},
      {"<Y:Y:s:-/>", false},
      {"<r><Y:Y:s:->t</Y:Y:s:-></r>", false},
      {"<:a/>", false},
      {"<a:/>", false},
      {"<r x:y:z='1'/>", false},
      {"<r :k='1'/>", false},
      {"<p:r xmlns:p='urn:x' p:a='1'><p:c/></p:r>", true},
      {"<q:r/>", true},  // an undeclared prefix is dropped as a declared one is
      {"<!DOCTYPE r [<!ENTITY e \"v\">]><r a='1'>t</r>", true},
      {"<r a=\"it's &quot;q&quot;\" b='&apos;&#9;&#10;&#13;'>1 &lt; 2 &amp;&#13;\r\n]]&gt;</r>", true},
      {"<r a='\xC3\xA9 \xF0\x9F\x8E\xA4'>\xE2\x82\xAC&#x10FFFF;<c d=''/>tail</r>", true},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    // For an unreadable row any reported error will do; the tree is shown if there was none.
    const TreeBuilder first = Parse(c.document);
    if (!c.readable) {
      EXPECT_FALSE(first.errors.empty()) << "row " << row << " reads as " << Describe(first.root);
      continue;
    }
    // The message is built only on failure, so errors[0] is not touched while the vector is empty.
    // The assertion also stops the test before a broken tree is written.
    ASSERT_TRUE(first.errors.empty()) << "row " << row << ": " << first.errors[0];
    for (char quote : {'"', '\''}) {
      const std::string written = Document(first.root, quote);
      const TreeBuilder second = Parse(written);
      ASSERT_TRUE(second.errors.empty()) << "row " << row << ": " << second.errors[0] << "\n" << written;
      // Trees are compared, not texts, because prefixes, CDATA sections and entity declarations
      // are not part of the tree and can't come back.
      EXPECT_EQ(Describe(second.root), Describe(first.root)) << "row " << row << "\n" << written;
    }
  }
}

TEST(ZqXmlRoundTripTest, TreesWithinTheLimitsReadBackEqual) {
  // These are the accepted neighbours of the refused cases: 50000 name bytes, 1400000 quotes, and
  // the characters U+10FFFF and U+FFFD. The value with both kinds of quote needs escaping
  // whichever delimiter is used.
  const ZqXmlElement cases[] = {
      Element("a", "", {{"k", "it's"}, {"l", "both ' and \""}, {"m", "plain"}}),
      Element(std::string(50000, 'n'), "longest name"),
      Element("a", "", {{"k", std::string(1400000, '"')}}),  // 8.4 MB escaped
      Element("a", "\t\r\n \xF4\x8F\xBF\xBF \xEF\xBF\xBD", {{"k", "\t\r\n \xF4\x8F\xBF\xBF"}}),
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    for (char quote : {'"', '\''}) {
      const std::string written = Document(cases[row], quote);
      const TreeBuilder back = Parse(written);
      ASSERT_TRUE(back.errors.empty()) << "row " << row << " quote " << quote << ": " << back.errors[0];
      EXPECT_EQ(back.root.name, cases[row].name) << "row " << row;
      EXPECT_EQ(back.root.text, cases[row].text) << "row " << row;
      EXPECT_EQ(back.root.attributes, cases[row].attributes) << "row " << row;
    }
  }
  // The quote is chosen for each attribute: "it's" contains the requested apostrophe and switches
  // to double quotes, while m keeps single ones.
  EXPECT_EQ(Document(Element("a", "", {{"k", "it's"}, {"m", "v"}}), '\''),
            "<?xml version='1.0' encoding='UTF-8'?>\n<a k=\"it's\" m='v'></a>\n");
}

TEST(ZqXmlParserTest, EventsDropPrefixesAndNamespaceDeclarations) {
  // Both p:r and p:a lose their prefix, and the xmlns declaration is not reported as an attribute.
  // The comment gives no event, and entities reach the handler already decoded.
  const TreeBuilder builder =
      Parse("<?xml version=\"1.0\"?><!-- c --><p:r xmlns:p=\"urn:x\" p:a=\"1\" b=\"&lt;2\"><c>t&amp;u</c></p:r>");
  EXPECT_TRUE(builder.errors.empty());
  EXPECT_EQ(builder.events, (std::vector<std::string>{"start r", "start c", "end c", "end r"}));
  EXPECT_EQ(builder.root.attributes, (std::map<std::string, std::string>{{"a", "1"}, {"b", "<2"}}));
  EXPECT_EQ(builder.root.children.at(0).text, "t&u");
}

TEST(ZqXmlParserTest, BrokenDocumentsReachOnError) {
  const TreeBuilder empty = Parse("");
  EXPECT_EQ(empty.events.size(), 0u);
  ASSERT_EQ(empty.errors.size(), 1u);
  // What was read before the break is still delivered, and no end is made up for the open a.
  const TreeBuilder cut = Parse("<a><b>text</b>");
  ASSERT_EQ(cut.errors.size(), 1u) << cut.errors.size();
  EXPECT_EQ(cut.events, (std::vector<std::string>{"start a", "start b", "end b"}));
  std::string long_document = "<a>" + std::string(5000, 'x') + "</b>";
  const TreeBuilder mismatched = Parse(long_document);
  ASSERT_EQ(mismatched.errors.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the line
  // number and leaves the rest of the message open.
  EXPECT_EQ(mismatched.errors[0].rfind("1: ", 0), 0u) << mismatched.errors[0];
  // A long run of bad input must give one error, not one for each character.
  const TreeBuilder deep = Parse(std::string(100000, '<'));
  EXPECT_EQ(deep.errors.size(), 1u);
  std::string nested;
  // Neither the depth nor the 5000 unclosed elements may lead to more than one error.
  for (int i = 0; i < 5000; ++i) nested += "<a>";
  EXPECT_EQ(Parse(nested).errors.size(), 1u);
}

TEST(ZqXmlParserTest, NamesAndTextLibxmlLetsThroughAreErrorsOfTheDocument) {
  // The bad name is on the second line, and the error has to say so. Reading stops there: r gets
  // no end event although its end tag follows.
  const TreeBuilder name = Parse("<r>\n<Y:Y:s:-/></r>");
  EXPECT_EQ(name.errors, (std::vector<std::string>{"2: Invalid XML name: Y:Y:s:-"}));
  EXPECT_EQ(name.events, (std::vector<std::string>{"start r"}));
  const TreeBuilder text = Parse("<r><![CDATA[\xC1\x8D]]></r>");
  EXPECT_EQ(text.errors,
            (std::vector<std::string>{"1: Input is not proper UTF-8 or holds characters XML does not allow"}));
}

TEST(ZqXmlParserTest, InternalSubsetsLeaveNothingBehind) {
  const std::string document = "<!DOCTYPE r [<!ENTITY e \"v\">]><r>t</r>";
  // This first parse also makes the one-time allocations of the libraries, so they are not counted
  // in the growth measured below.
  ASSERT_EQ(Parse(document).root.text, "t");
  // The number of heap bytes in use, as glibc reports it for the whole process.
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 200; ++i) Parse(document);
  const size_t after = mallinfo2().uordblks;
  // Each document used to leave about 12 KB behind.
  EXPECT_LT(after, before + 200 * 1024) << "grew by " << after - before << " bytes";
}

TEST(ZqXmlParserTest, HandlerErrorsLeaveParse) {
  // The first end event is that of b, so the exception leaves in the middle of the document. It
  // has to reach the caller of Parse with its type and text kept.
  class Throwing : public TreeBuilder {
    void OnEndElement(ZqXmlParser&, const std::string&) override { throw std::runtime_error("handler refused"); }
  } handler;
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { ZqXmlParser(handler).Parse(ZqBufferIoStream::Open(std::string("<a><b/></a>"))); }),
            "handler refused");
}

TEST(ZqXmlRoundTripTest, RandomTreesSurviveAndPassXmllint) {
  ZQ_REQUIRE_TOOL("xmllint");
  ZqTestTempFolder folder;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    zqtest::RandomValueTree tree(seed, {false, false, false, false, true});
    // The list must not be empty: a root without children would read back as Null and not as a
    // list.
    const ZqKeyValueList list = tree.NonEmptyList(4);
    ZqXmlElement root = Element("root");
    root.children = Convert::XmlFromKvl(list);
    // Odd seeds use double quotes and even ones single quotes.
    const std::string document = Document(root, seed % 2 ? '"' : '\'');
    const TreeBuilder builder = Parse(document);
    ASSERT_TRUE(builder.errors.empty()) << builder.errors[0] << "\n" << document;
    const ZqValue back = Convert::ZqValueFromXml(builder.root).Value();
    // An empty text means no difference. The original list is compared with what came back through
    // text, so the whole chain of Convert, writer and parser is covered.
    ASSERT_EQ(zqtest::Difference(ZqValue(list), back), "") << document;
    // The first 40 documents also go to xmllint, which judges them without ZqXmlParser being
    // involved. The same file is overwritten for each seed.
    if (seed <= 40) {
      ZqTestTempFolder::WriteFile(folder / "doc.xml", document);
      const auto result = zqtest::Run("xmllint --noout " + zqtest::Quoted((folder / "doc.xml").string()));
      EXPECT_EQ(result.exitCode, 0) << result.output << document;
    }
  }
}

TEST(ZqXmlWriterTest, StreamOutputIsTheWholeDocument) {
  std::ostringstream out;
  // Streaming an element gives a complete document with declaration, double quotes and final
  // newline, not just a fragment.
  out << Element("a", "1 < 2 & 3");
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1 &lt; 2 &amp; 3</a>\n");
}

}  // namespace
