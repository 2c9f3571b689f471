/*
 * Feeds an input stream to libxml2's push parser and turns its SAX2 callbacks into calls on a
 * ZqXmlContentHandler. Parse owns the parser context and passes a ParseState as user data; the
 * callbacks do their work through Deliver, which keeps C++ exceptions from unwinding through
 * libxml2's C frames. A caught failure is parked in the state, and Parse looks for it after each
 * xmlParseChunk: a handler's exception is raised again, while a document or syntax error goes to
 * OnError. Events delivered before a failure are not withdrawn.
 */
#include <zqf/xml/ZqXmlParser.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/xml/ZqXmlContentHandler.h>

#include "ZqLibXml.h"
#include "ZqXmlSyntax.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zqf::xml {
void EnsureLibraryInitialised() {
  static std::once_flag once;
  // The writer's constructor calls this too; a thread that arrives during the first call waits
  // until the library is ready.
  std::call_once(once, [] { xmlInitParser(); });
}
}  // namespace zqf::xml

namespace {

constexpr int64_t kChunkSize = 1024;

// What libxml2 lets through but the document may not hold; it ends the parse like a
// well-formedness error.
struct DocumentError {
  int line = 0;
  std::string message;
};

// Lives on Parse's stack for one call. At most one of error and documentError is set, because
// Deliver does nothing more once either is.
struct ParseState {
  ZqXmlParser& parser;
  ZqXmlContentHandler& handler;
  xmlParserCtxtPtr context = nullptr;
  // A handler's exception, raised again once libxml2 has returned.
  std::exception_ptr error;
  std::optional<DocumentError> documentError;
};

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

int CurrentLine(const ParseState& state) { return state.context->input != nullptr ? state.context->input->line : 0; }

// libxml2 passes on a name with several colons (its local name keeps all but the first) and
// overlong UTF-8 inside CDATA sections.
void CheckName(const ParseState& state, const xmlChar* prefix, const xmlChar* localName) {
  const std::string local = Text(localName);
  if (!zqf::xml::IsNcName(local) || (prefix != nullptr && !zqf::xml::IsNcName(Text(prefix)))) {
    // For "a:b:c" the prefix is "a" and the local name "b:c", which fails for its colon; joined
    // again they give the name as written.
    const std::string name = prefix != nullptr ? Text(prefix) + ":" + local : local;
    throw DocumentError{CurrentLine(state), "Invalid XML name: " + name};
  }
}

void CheckText(const ParseState& state, std::string_view text) {
  if (!zqf::xml::IsXmlText(text)) {
    throw DocumentError{CurrentLine(state), "Input is not proper UTF-8 or holds characters XML does not allow"};
  }
}

template <typename Event>
void Deliver(void* userData, Event event) {
  auto* state = static_cast<ParseState*>(userData);
  // Callbacks that still arrive after a failure are dropped, so the first failure is the one
  // reported.
  if (state->error || state->documentError) {
    return;
  }
  try {
    event(*state);
  } catch (DocumentError& error) {
    state->documentError = std::move(error);
    xmlStopParser(state->context);
  } catch (...) {
    // Keeps the exception alive beyond this block with its type intact, so the caller of Parse
    // catches what the handler threw.
    state->error = std::current_exception();
    xmlStopParser(state->context);
  }
}

void StartElement(void* userData, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
                  int attributeCount, int, const xmlChar** attributes) {
  Deliver(userData, [&](ParseState& state) {
    // Names and values are all checked before the handler is called, so it never receives an
    // element that is refused halfway.
    CheckName(state, prefix, localName);
    std::map<std::string, std::string> map;
    // Five entries per attribute: local name, prefix, URI, value begin, value end.
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      CheckName(state, attribute[1], attribute[0]);
      // The value is not null-terminated; its length is the distance between the two pointers, 0
      // for an empty value.
      std::string value(reinterpret_cast<const char*>(attribute[3]), static_cast<size_t>(attribute[4] - attribute[3]));
      CheckText(state, value);
      map[Text(attribute[0])] = std::move(value);
    }
    state.handler.OnStartElement(state.parser, Text(localName), map);
  });
}

void EndElement(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar*) {
  // No name check is needed: an end tag has to match its start tag, which was checked.
  Deliver(userData, [&](ParseState& state) { state.handler.OnEndElement(state.parser, Text(localName)); });
}

void Characters(void* userData, const xmlChar* text, int length) {
  // CDATA sections arrive here as well, since no cdataBlock callback is set. One run of text may
  // come in several calls, so a handler has to join the pieces.
  Deliver(userData, [&](ParseState& state) {
    // libxml2 hands over whole characters in each call.
    std::string chunk(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    CheckText(state, chunk);
    state.handler.OnCharacters(state.parser, chunk);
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
  // Without this mark libxml2 would ignore the two namespace-aware element callbacks.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = StartElement;
  sax.endElementNs = EndElement;
  sax.characters = Characters;
  sax.serror = IgnoreError;

  ParseState state{*this, mHandler, nullptr, nullptr, std::nullopt};
  // The context needs the state's address and the state needs the context, so the state is
  // completed here; with no initial bytes, no callback runs before that.
  state.context = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
  if (state.context == nullptr) {
    mHandler.OnError(*this, 0, "Could not create the XML parser");
    return;
  }
  struct ContextOwner {
    xmlParserCtxtPtr context;
    ~ContextOwner() {
      // An internal DTD subset makes libxml2 build a document to hold its declarations, which
      // freeing the context leaves alone.
      if (context->myDoc != nullptr) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
      }
      // Comes last, because myDoc is reached through the context.
      xmlFreeParserCtxt(context);
    }
  } owner{state.context};
  xmlCtxtUseOptions(state.context, XML_PARSE_NONET);

  // A length of zero or less skips the loop, and the closing call then reports the empty document.
  const int64_t length = std::max<int64_t>(0, stream->Length());
  char chunk[kChunkSize];
  for (int64_t done = 0; done < length;) {
    // 2500 bytes are read as 1024, 1024 and 452.
    const int64_t size = std::min(kChunkSize, length - done);
    stream->Read(chunk, size);
    done += size;
    const int status = xmlParseChunk(state.context, chunk, static_cast<int>(size), 0);
    // The parked failures are looked at before status, because stopping the parser makes status
    // nonzero too and would hide the real cause.
    if (state.error) {
      std::rethrow_exception(state.error);
    }
    if (state.documentError) {
      mHandler.OnError(*this, state.documentError->line, state.documentError->message);
      return;
    }
    if (status != 0) {
      ReportLastError(state);
      return;
    }
  }
  // Tells libxml2 that the input has ended; an element left open, as in "<a>", becomes an error
  // only now. This call can still deliver events, hence the same checks again.
  const int status = xmlParseChunk(state.context, nullptr, 0, 1);
  if (state.error) {
    std::rethrow_exception(state.error);
  }
  if (state.documentError) {
    mHandler.OnError(*this, state.documentError->line, state.documentError->message);
    return;
  }
  if (status != 0) {
    ReportLastError(state);
  }
}
