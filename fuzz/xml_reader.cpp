// Feeds arbitrary bytes to the XML reader as one document and builds its element tree. A tree
// that the writer accepts must read back from the written document unchanged; the tree also
// goes through the key-value conversions both ways.
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/xml/ZqXmlContentHandler.h>
#include <zqf/xml/ZqXmlConvert.h>
#include <zqf/xml/ZqXmlElement.h>
#include <zqf/xml/ZqXmlParser.h>
#include <zqf/xml/ZqXmlWriter.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Xml::ZqXmlElement;

bool Same(const ZqXmlElement& a, const ZqXmlElement& b) {
  if (a.name != b.name || a.text != b.text || a.attributes != b.attributes || a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!Same(a.children[i], b.children[i])) return false;
  }
  return true;
}

// The element tree of a document, or nothing when the document is not well-formed.
class TreeBuilder : public ZqXmlContentHandler {
 public:
  void OnStartElement(ZqXmlParser&, const std::string& name,
                      const std::map<std::string, std::string>& attributes) override {
    mOpen.push_back(ZqXmlElement{name, "", attributes, {}});
  }
  void OnEndElement(ZqXmlParser&, const std::string&) override {
    ZqXmlElement element = std::move(mOpen.back());
    mOpen.pop_back();
    if (mOpen.empty()) {
      mRoot = std::move(element);
    } else {
      mOpen.back().children.push_back(std::move(element));
    }
  }
  void OnCharacters(ZqXmlParser&, const std::string& text) override {
    if (!mOpen.empty()) mOpen.back().text += text;
  }
  void OnError(ZqXmlParser&, int, const std::string&) override { mFailed = true; }

  std::optional<ZqXmlElement> Root() const { return mFailed ? std::nullopt : mRoot; }

 private:
  std::vector<ZqXmlElement> mOpen;
  std::optional<ZqXmlElement> mRoot;
  bool mFailed = false;
};

std::optional<ZqXmlElement> Read(std::shared_ptr<ZqInputStream> stream) {
  TreeBuilder builder;
  ZqXmlParser(builder).Parse(std::move(stream));
  return builder.Root();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<ZqXmlElement> root;
  try {
    root = Read(ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(data, size)));
  } catch (const std::exception&) {
    return 0;
  }
  if (!root) return 0;

  std::string written;
  try {
    written = Xml::ZqXmlWriter::WriteDocument(*root, Xml::ZqXmlWriterOptions{'"'});
  } catch (const std::exception&) {
    written.clear();  // the writer refuses what XML cannot carry back
  }
  if (!written.empty()) {
    const std::optional<ZqXmlElement> back = Read(ZqBufferIoStream::Open(written));
    if (!back || !Same(*back, *root)) __builtin_trap();
  }

  try {
    const ZqKeyValueList list = Xml::Convert::KvlFromXml({*root});
    Xml::Convert::XmlFromKvl(list);
  } catch (const std::exception&) {
  }
  return 0;
}
