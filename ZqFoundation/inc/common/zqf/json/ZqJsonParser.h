#pragma once

#include <cstdint>
#include <memory>

class ZqInputStream;
class ZqJsonContentHandler;
class ZqJsonParserImpl;
class ZqValue;

// Reads JSON (comments allowed, strings must be valid UTF-8, one document, nothing after it)
// from a stream in chunks, reporting events to a content handler or building a ZqValue.
// Objects and arrays may nest at most kMaxNestingDepth deep.
class ZqJsonParser {
 public:
  static constexpr int kMaxNestingDepth = 512;

  explicit ZqJsonParser(ZqJsonParserImpl* impl) : mImpl(impl) {}

  // Parses Length() bytes (at most maxLength when it is above 0) from the read position. True
  // when the document was complete and valid; otherwise the handler's OnError has been called.
  // An error raised while a value is built (a repeated key) leaves the call; stream errors too.
  static bool Parse(ZqJsonContentHandler& handler, std::shared_ptr<ZqInputStream> stream, long long maxLength);
  // The document as a value. In objects and arrays, "ZqTimestamp:" and "ZqDataObject:" strings
  // come back as timestamps and data blocks. Throws ZqJsonParseError for invalid JSON (the
  // error is logged) and std::invalid_argument for a repeated key.
  static std::shared_ptr<ZqValue> ParseAsZqValue(std::shared_ptr<ZqInputStream> stream, long long maxLength);

  // From inside OnMapStart or OnArrayStart: build the object or array that has just begun
  // into a value and deliver it through OnZqValueComplete. Throws std::runtime_error elsewhere.
  void GetAsZqValue();

 private:
  ZqJsonParserImpl* mImpl;
};
