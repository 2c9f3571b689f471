#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqRandomValueTree.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/xml/ZqXmlContentHandler.h>
#include <zqf/xml/ZqXmlConvert.h>
#include <zqf/xml/ZqXmlParser.h>
#include <zqf/xml/ZqXmlWriter.h>

#include <gtest/gtest.h>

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
  void OnStartElement(ZqXmlParser&, const std::string& name,
                      const std::map<std::string, std::string>& attributes) override {
    events.push_back("start " + name);
    mOpen.push_back(ZqXmlElement{name, "", attributes, {}});
  }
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
  void OnCharacters(ZqXmlParser&, const std::string& text) override {
    if (!mOpen.empty()) mOpen.back().text += text;
  }
  void OnError(ZqXmlParser&, int line, const std::string& message) override {
    errors.push_back(std::to_string(line) + ": " + message);
  }

  ZqXmlElement root;
  std::vector<std::string> events;
  std::vector<std::string> errors;

 private:
  std::vector<ZqXmlElement> mOpen;
};

TreeBuilder Parse(const std::string& text) {
  TreeBuilder builder;
  ZqXmlParser::CreateParserInstance(builder)->Parse(ZqBufferIoStream::Open(text));
  return builder;
}

ZqXmlElement Element(std::string name, std::string text = "", std::map<std::string, std::string> attributes = {},
                     std::vector<ZqXmlElement> children = {}) {
  return ZqXmlElement{std::move(name), std::move(text), std::move(attributes), std::move(children)};
}

std::string Document(const ZqXmlElement& root, char quote = '"') {
  return Xml::ZqXmlWriter::WriteDocument(root, Xml::ZqXmlWriterOptions{quote});
}

TEST(ZqXmlConvertTest, ElementShapes) {
  EXPECT_EQ(Convert::ZqValueFromXml(Element("empty")).Value().GetValueType(), ZqValue::ZqValueType::Null);
  EXPECT_EQ(Convert::ZqValueFromXml(Element("t", "hello")).Value().GetString(), "hello");
  const ZqXmlElement mixed = Element("m", "body", {{"z", "1"}, {"a", "2"}}, {Element("c", "x")});
  const ZqKeyValuePair pair = Convert::ZqValueFromXml(mixed);
  EXPECT_EQ(pair.Key(), "m");
  std::vector<std::string> keys;
  for (const auto& inner : pair.Value().GetKeyValueList()) keys.push_back(inner.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"@a", "@z", "c", "#text"}));
  EXPECT_EQ(pair.Value().GetKeyValueList().Get("#text").GetString(), "body");
}

TEST(ZqXmlConvertTest, RepeatedNamesBecomeAListAtTheFirstPlace) {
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
  EXPECT_THROW(Convert::KvlFromXml({Element("a"), Element("a")}), std::invalid_argument);
}

TEST(ZqXmlConvertTest, ValuesToElements) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("n", ZqValue(3)));
  list.Add(ZqKeyValuePair("b", ZqValue(true)));
  list.Add(ZqKeyValuePair("t", ZqValue(ZqTimestamp(1500000000000000000LL))));
  list.Add(ZqKeyValuePair("none", ZqValue()));
  list.Add(ZqKeyValuePair("gone", ZqValue(ZqValueList())));
  list.Add(ZqKeyValuePair("rep", ZqValue(ZqValueList{ZqValue("a"), ZqValue("b")})));
  ZqKeyValueList inner;
  inner.Add(ZqKeyValuePair("@zeta", ZqValue(1)));
  inner.Add(ZqKeyValuePair("@alpha", ZqValue("x")));
  inner.Add(ZqKeyValuePair("#text", ZqValue("body")));
  inner.Add(ZqKeyValuePair("child", ZqValue("c")));
  list.Add(ZqKeyValuePair("inner", ZqValue(inner)));
  ZqXmlElement root = Element("root");
  root.children = Convert::XmlFromKvl(list);
  EXPECT_EQ(Document(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><n>3</n><b>true</b><t>2017/07/14 02:40:00.000000000</t>"
            "<none></none><rep>a</rep><rep>b</rep><inner alpha=\"x\" zeta=\"1\">body<child>c</child></inner></root>\n");
  EXPECT_EQ(Document(Element("a", "", {{"k", "v"}}), '\''),
            "<?xml version='1.0' encoding='UTF-8'?>\n<a k='v'></a>\n");

  // Back from XML every scalar is text.
  const ZqKeyValueList back = Convert::ZqValueFromXml(Parse(Document(root)).root).Value().GetKeyValueList();
  EXPECT_EQ(back.Get("n").GetString(), "3");
  EXPECT_EQ(back.Get("b").GetString(), "true");
  EXPECT_EQ(back.Get("none").GetValueType(), ZqValue::ZqValueType::Null);
  EXPECT_FALSE(back.HasKey("gone"));
}

TEST(ZqXmlConvertTest, RefusesWhatXmlCannotCarry) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { Convert::XmlFromZqValue("d", ZqValue(ZqHeapDataBlock::CreateFromString("x"))); }),
            "Unknown or invalid value type when generating XML from ZqKeyValueList");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              Convert::XmlFromZqValue("l", ZqValue(ZqValueList{ZqValue(ZqValueList{ZqValue(1), ZqValue(2)})}));
            }),
            "Invalid ZqKeyValueList for XML conversion. Got list of lists");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { Convert::XmlFromZqValue("l", ZqValue(ZqValueList{ZqValue(ZqValueList())})); }),
            "Invalid ZqKeyValueList for XML conversion. Got list of lists");
  struct Case {
    ZqXmlElement element;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Element(""), "Error at xmlTextWriterStartElement"},
      {Element("a b"), "Error at xmlTextWriterStartElement"},
      {Element("1x"), "Error at xmlTextWriterStartElement"},
      {Element("a", "", {{"", "v"}}), "Error at xmlTextWriterWriteAttribute"},
      {Element("a", "", {{"k", "bell \x07"}}), "Error at xmlTextWriterWriteAttribute"},
      {Element("a", "bad \xff utf-8"), "Error at xmlTextWriterWriteString"},
      {Element("a", std::string("nul \0", 5)), "Error at xmlTextWriterWriteString"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Document(c.element); }), c.error) << c.element.name;
  }
}

TEST(ZqXmlParserTest, EventsDropPrefixesAndNamespaceDeclarations) {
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
  const TreeBuilder cut = Parse("<a><b>text</b>");
  ASSERT_EQ(cut.errors.size(), 1u) << cut.errors.size();
  EXPECT_EQ(cut.events, (std::vector<std::string>{"start a", "start b", "end b"}));
  std::string long_document = "<a>" + std::string(5000, 'x') + "</b>";
  const TreeBuilder mismatched = Parse(long_document);
  ASSERT_EQ(mismatched.errors.size(), 1u);
  EXPECT_EQ(mismatched.errors[0].rfind("1: ", 0), 0u) << mismatched.errors[0];
  const TreeBuilder deep = Parse(std::string(100000, '<') );
  EXPECT_EQ(deep.errors.size(), 1u);
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "<a>";
  EXPECT_EQ(Parse(nested).errors.size(), 1u);
}

TEST(ZqXmlParserTest, HandlerErrorsLeaveParse) {
  class Throwing : public TreeBuilder {
    void OnEndElement(ZqXmlParser&, const std::string&) override { throw std::runtime_error("handler refused"); }
  } handler;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqXmlParser(handler).Parse(ZqBufferIoStream::Open(std::string("<a><b/></a>"))); }),
            "handler refused");
}

TEST(ZqXmlRoundTripTest, RandomTreesSurviveAndPassXmllint) {
  const bool haveXmllint = zqtest::HasTool("xmllint");
  ZqTestTempFolder folder;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    zqtest::RandomValueTree tree(seed, {false, false, false, false, true});
    const ZqKeyValueList list = tree.NonEmptyList(4);
    ZqXmlElement root = Element("root");
    root.children = Convert::XmlFromKvl(list);
    const std::string document = Document(root, seed % 2 ? '"' : '\'');
    const TreeBuilder builder = Parse(document);
    ASSERT_TRUE(builder.errors.empty()) << builder.errors[0] << "\n" << document;
    const ZqValue back = Convert::ZqValueFromXml(builder.root).Value();
    ASSERT_EQ(zqtest::Difference(ZqValue(list), back), "") << document;
    if (haveXmllint && seed <= 40) {
      ZqTestTempFolder::WriteFile(folder / "doc.xml", document);
      const auto result = zqtest::Run("xmllint --noout " + zqtest::Quoted((folder / "doc.xml").string()));
      EXPECT_EQ(result.exitCode, 0) << result.output << document;
    }
  }
  if (!haveXmllint) GTEST_SKIP() << "tool 'xmllint' is not installed; the round trips passed";
}

TEST(ZqXmlWriterTest, StreamOutputIsTheWholeDocument) {
  std::ostringstream out;
  out << Element("a", "1 < 2 & 3");
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1 &lt; 2 &amp; 3</a>\n");
}

}  // namespace
