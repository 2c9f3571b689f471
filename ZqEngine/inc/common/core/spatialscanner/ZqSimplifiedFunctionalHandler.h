#pragma once

#include <zqf/json/ZqJsonContentHandler.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Reads selected values of a JSON document while ZqJsonParser::Parse runs over it, without a
// value tree: the caller registers key paths (the map keys from the root down to a value) with a
// callback or a target, parses, and then asks which paths were never met. A path may begin with
// "*", which stands for one or more leading keys. A registered path delivers its first occurrence
// only; a number is delivered to readers of doubles whether or not it has a fraction.
//
// Errors: an unexpected key or array under a matched key, and a whole-value event, go to the error
// callback given to the constructor; without one they are thrown as std::runtime_error
// "ZqSimplifiedFunctionalHandler Unhandeled error: <message>", which ends the parse. Parse errors
// go to the error callback, or are logged with that prefix. An exception of a user callback passes
// out of the event and ends the parse.
//
// One thread drives a handler through one parse; it takes no locks. Register before parsing;
// the handler and its registrations must outlive the parse.
class ZqSimplifiedFunctionalHandler : public ZqJsonContentHandler {
 public:
  using KeyPath = std::vector<std::string>;
  using ErrorCallback = std::function<void(const std::string&)>;

  class ContentProvider {
   public:
    explicit ContentProvider(ZqSimplifiedFunctionalHandler* handler) : mHandler(handler) {}
    virtual ~ContentProvider() = default;
    virtual void OnKeyMatched() = 0;
    virtual void OnContentStart() = 0;
    virtual void OnContentEnd() = 0;

    bool matched = false;

   protected:
    ZqSimplifiedFunctionalHandler* mHandler;
  };

  // Reads one scalar value.
  class ValueContentProvider : public ContentProvider {
   public:
    using ContentProvider::ContentProvider;
    void OnKeyMatched() override;
    void OnContentStart() override;
    void OnContentEnd() override;
    void ReadValue(std::function<void(const double&)> callback);
    void ReadValue(std::function<void(const std::string&)> callback);

    bool done = false;

   private:
    std::function<void()> mStartAction;
    std::function<void()> mEndAction;
  };

  // Reads the numbers of one array.
  class ArrayContentProvider : public ContentProvider {
   public:
    struct FloatingPoint {};
    using ContentProvider::ContentProvider;
    void OnKeyMatched() override;
    void OnContentStart() override;
    void OnContentEnd() override;
    void ReadNumbers(std::function<void(double)> callback, FloatingPoint);

    bool done = false;

   private:
    std::function<void()> mStartAction;
    std::function<void()> mEndAction;
  };

  explicit ZqSimplifiedFunctionalHandler(ErrorCallback errorCallback = {});
  ~ZqSimplifiedFunctionalHandler() override;

  ZqSimplifiedFunctionalHandler(const ZqSimplifiedFunctionalHandler&) = delete;
  ZqSimplifiedFunctionalHandler& operator=(const ZqSimplifiedFunctionalHandler&) = delete;

  // keyPath holds at least one key (std::invalid_argument otherwise).
  void ReadValue(const KeyPath& keyPath, std::function<void(const double&)> callback);
  void ReadValue(const KeyPath& keyPath, std::function<void(const std::string&)> callback);
  void ReadValueInto(const KeyPath& keyPath, std::string& target);
  void ReadArrayValues(const KeyPath& keyPath, std::function<void(const double&)> callback);
  void ReadArrayValuesInto(const KeyPath& keyPath, std::vector<double>& target);

  bool AllPathsMatched() const;
  // The last key of the first unmatched registration, ordered by last key (byte-wise) and then
  // by registration; empty when every path was met.
  std::string GetFirstUnmatchedKey() const;

  // Whether a registered path matches a key path ("*" as one or more leading keys).
  static bool MatchesKeyPath(KeyPath registered, KeyPath keyPath);

  void OnNull(ZqJsonParser& parser) override;
  void OnBoolean(ZqJsonParser& parser, bool value) override;
  void OnInteger(ZqJsonParser& parser, int64_t value) override;
  void OnDouble(ZqJsonParser& parser, double value) override;
  void OnString(ZqJsonParser& parser, const std::string& value) override;
  void OnMapKey(ZqJsonParser& parser, const std::string& key) override;
  void OnMapStart(ZqJsonParser& parser) override;
  void OnMapEnd(ZqJsonParser& parser) override;
  void OnArrayStart(ZqJsonParser& parser) override;
  void OnArrayEnd(ZqJsonParser& parser) override;
  void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value) override;
  void OnError(ZqJsonParser& parser, std::string message) override;

 private:
  enum class State { Searching, ValueExpected, ArrayExpected, InArray, Failed };

  void Register(const KeyPath& keyPath, std::shared_ptr<ContentProvider> provider);
  void ReportError(const std::string& message);
  // Removes the last key of the key path after a value at array depth 0.
  void ValueEnded();
  std::string LastKey() const { return mKeyPath.empty() ? std::string() : mKeyPath.back(); }

  std::multimap<std::string, std::pair<KeyPath, std::shared_ptr<ContentProvider>>> mRegistry;
  std::shared_ptr<ContentProvider> mCurrentProvider;
  KeyPath mKeyPath;
  std::function<void()> mNullCallback;
  std::function<void(bool)> mBooleanCallback;
  std::function<void(int64_t)> mIntegerCallback;
  std::function<void(double)> mDoubleCallback;
  std::function<void(const std::string&)> mStringCallback;
  std::function<void()> mMapStartCallback;
  std::function<void()> mMapEndCallback;
  ErrorCallback mErrorCallback;
  State mState = State::Searching;
  int64_t mArrayDepth = 0;
};
