#pragma once

#include <zqf/json/ZqJsonContentHandler.h>

// A content handler whose event operations do nothing; derived handlers override what they
// need and implement OnZqValueComplete and OnError.
class ZqDefaultJsonContentHandler : public ZqJsonContentHandler {
 public:
  void OnNull(ZqJsonParser&) override {}
  void OnBoolean(ZqJsonParser&, bool) override {}
  void OnInteger(ZqJsonParser&, int64_t) override {}
  void OnDouble(ZqJsonParser&, double) override {}
  void OnString(ZqJsonParser&, const std::string&) override {}
  void OnMapKey(ZqJsonParser&, const std::string&) override {}
  void OnMapStart(ZqJsonParser&) override {}
  void OnMapEnd(ZqJsonParser&) override {}
  void OnArrayStart(ZqJsonParser&) override {}
  void OnArrayEnd(ZqJsonParser&) override {}
};
