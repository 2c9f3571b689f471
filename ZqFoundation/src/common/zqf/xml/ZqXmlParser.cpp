#include <zqf/xml/ZqXmlParser.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/xml/ZqXmlContentHandler.h>

#include "ZqLibXml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

namespace zqf::xml {
void EnsureLibraryInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}
}  // namespace zqf::xml

namespace {

constexpr int64_t kChunkSize = 1024;

struct ParseState {
  ZqXmlParser& parser;
  ZqXmlContentHandler& handler;
  xmlParserCtxtPtr context = nullptr;
  // A handler's exception, raised again once libxml2 has returned.
  std::exception_ptr error;
};

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

template <typename Event>
void Deliver(void* userData, Event event) {
  auto* state = static_cast<ParseState*>(userData);
  if (state->error) {
    return;
  }
  try {
    event(*state);
  } catch (...) {
    state->error = std::current_exception();
    xmlStopParser(state->context);
  }
}

void StartElement(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                  int attributeCount, int, const xmlChar** attributes) {
  Deliver(userData, [&](ParseState& state) {
    std::map<std::string, std::string> map;
    // Five entries per attribute: local name, prefix, URI, value begin, value end.
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      map[Text(attribute[0])] = std::string(reinterpret_cast<const char*>(attribute[3]),
                                            static_cast<size_t>(attribute[4] - attribute[3]));
    }
    state.handler.OnStartElement(state.parser, Text(localName), map);
  });
}

void EndElement(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar*) {
  Deliver(userData, [&](ParseState& state) { state.handler.OnEndElement(state.parser, Text(localName)); });
}

void Characters(void* userData, const xmlChar* text, int length) {
  Deliver(userData, [&](ParseState& state) {
    state.handler.OnCharacters(state.parser, std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
  });
}

// Errors are taken from the context's last error record; nothing is printed.
void IgnoreError(void*, xmlErrorPtr) {}

void ReportLastError(ParseState& state) {
  const xmlError* error = xmlCtxtGetLastError(state.context);
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown XML error";
  state.handler.OnError(state.parser, error != nullptr ? error->line : 0, message);
}

}  // namespace

std::unique_ptr<ZqXmlParser> ZqXmlParser::CreateParserInstance(ZqXmlContentHandler& handler) {
  return std::make_unique<ZqXmlParser>(handler);
}

void ZqXmlParser::Parse(std::shared_ptr<ZqInputStream> stream) {
  zqf::xml::EnsureLibraryInitialised();
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = StartElement;
  sax.endElementNs = EndElement;
  sax.characters = Characters;
  sax.serror = IgnoreError;

  ParseState state{*this, mHandler, nullptr, nullptr};
  state.context = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
  if (state.context == nullptr) {
    mHandler.OnError(*this, 0, "Could not create the XML parser");
    return;
  }
  struct ContextOwner {
    xmlParserCtxtPtr context;
    ~ContextOwner() { xmlFreeParserCtxt(context); }
  } owner{state.context};
  xmlCtxtUseOptions(state.context, XML_PARSE_NONET);

  const int64_t length = std::max<int64_t>(0, stream->Length());
  char chunk[kChunkSize];
  for (int64_t done = 0; done < length;) {
    const int64_t size = std::min(kChunkSize, length - done);
    stream->Read(chunk, size);
    done += size;
    const int status = xmlParseChunk(state.context, chunk, static_cast<int>(size), 0);
    if (state.error) {
      std::rethrow_exception(state.error);
    }
    if (status != 0) {
      ReportLastError(state);
      return;
    }
  }
  const int status = xmlParseChunk(state.context, nullptr, 0, 1);
  if (state.error) {
    std::rethrow_exception(state.error);
  }
  if (status != 0) {
    ReportLastError(state);
  }
}
