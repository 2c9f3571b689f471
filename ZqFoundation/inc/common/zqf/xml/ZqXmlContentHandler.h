#pragma once

#include <map>
#include <string>

class ZqXmlParser;

// Receives the events of an XML parse, on the parsing thread. An exception raised here stops
// the parse and leaves ZqXmlParser::Parse.
class ZqXmlContentHandler {
 public:
  virtual ~ZqXmlContentHandler() = default;
  // Local names (prefixes dropped); namespace declarations are not attributes.
  virtual void OnStartElement(ZqXmlParser& parser, const std::string& name,
                              const std::map<std::string, std::string>& attributes) = 0;
  virtual void OnEndElement(ZqXmlParser& parser, const std::string& name) = 0;
  // Character data as it arrives: one element's text may come in several calls, and whitespace
  // between elements comes too.
  virtual void OnCharacters(ZqXmlParser& parser, const std::string& text) = 0;
  // The document is not well-formed; parsing has stopped.
  virtual void OnError(ZqXmlParser& parser, int line, const std::string& message) = 0;
};
