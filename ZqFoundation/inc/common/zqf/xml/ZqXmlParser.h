#pragma once

#include <memory>

class ZqInputStream;
class ZqXmlContentHandler;

// Feeds one XML document from a stream to libxml2's push parser and passes element starts,
// ends, text and errors to a content handler. Nothing from outside the document is loaded.
// Besides libxml2's own errors, a name that is not an XML name with at most one colon between
// two colon-free names ("Invalid XML name: a:b:c") and text or values that are not strict UTF-8
// of characters XML allows stop the parse as errors of the document.
class ZqXmlParser {
 public:
  explicit ZqXmlParser(ZqXmlContentHandler& handler) : mHandler(handler) {}

  static std::unique_ptr<ZqXmlParser> CreateParserInstance(ZqXmlContentHandler& handler);

  // Parses Length() bytes from the read position in chunks of 1024. Errors of the document reach
  // the handler's OnError; errors of the stream and of the handler leave the call.
  void Parse(std::shared_ptr<ZqInputStream> stream);

  ZqXmlContentHandler& Handler() { return mHandler; }

 private:
  ZqXmlContentHandler& mHandler;
};
