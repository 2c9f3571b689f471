#pragma once

// Private: the handler behind ZqJsonParser::ParseAsZqValue.
#include <zqf/json/ZqDefaultJsonContentHandler.h>

#include <memory>

class ZqInputStream;

// Keeps the document's value: objects and arrays are built whole, a scalar is kept as it is.
class ZqValueParserHandler : public ZqDefaultJsonContentHandler {
 public:
  // With `quoteInputInLog` false the logged error leaves out the excerpt of the input (for
  // deciphered documents).
  explicit ZqValueParserHandler(bool quoteInputInLog = true) : mQuoteInputInLog(quoteInputInLog) {}

  void OnNull(ZqJsonParser& parser) override;
  void OnBoolean(ZqJsonParser& parser, bool value) override;
  void OnInteger(ZqJsonParser& parser, int64_t value) override;
  void OnDouble(ZqJsonParser& parser, double value) override;
  void OnString(ZqJsonParser& parser, const std::string& value) override;
  void OnMapStart(ZqJsonParser& parser) override;
  void OnArrayStart(ZqJsonParser& parser) override;
  void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value) override;
  void OnError(ZqJsonParser& parser, std::string message) override;

  std::shared_ptr<ZqValue> Value() const { return mValue; }

  // ZqJsonParser::ParseAsZqValue with this handler.
  static std::shared_ptr<ZqValue> Parse(std::shared_ptr<ZqInputStream> stream, long long maxLength,
                                        bool quoteInputInLog);

 private:
  std::shared_ptr<ZqValue> mValue;
  bool mQuoteInputInLog;
};
