#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ZqJsonParser;
class ZqValue;

// Receives the events of a JSON parse (ZqJsonParser::Parse), on the parsing thread.
class ZqJsonContentHandler {
 public:
  virtual ~ZqJsonContentHandler() = default;
  virtual void OnNull(ZqJsonParser& parser) = 0;
  virtual void OnBoolean(ZqJsonParser& parser, bool value) = 0;
  // Numbers without fraction or exponent.
  virtual void OnInteger(ZqJsonParser& parser, int64_t value) = 0;
  virtual void OnDouble(ZqJsonParser& parser, double value) = 0;
  virtual void OnString(ZqJsonParser& parser, const std::string& value) = 0;
  virtual void OnMapKey(ZqJsonParser& parser, const std::string& key) = 0;
  // May call parser.GetAsZqValue() to receive the whole object or array through
  // OnZqValueComplete instead of event by event.
  virtual void OnMapStart(ZqJsonParser& parser) = 0;
  virtual void OnMapEnd(ZqJsonParser& parser) = 0;
  virtual void OnArrayStart(ZqJsonParser& parser) = 0;
  virtual void OnArrayEnd(ZqJsonParser& parser) = 0;
  virtual void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value) = 0;
  // The parse failed (the text may quote the input), or an operation of the handler threw.
  virtual void OnError(ZqJsonParser& parser, std::string message) = 0;
};
