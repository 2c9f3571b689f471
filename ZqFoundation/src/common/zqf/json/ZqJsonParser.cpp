#include <zqf/json/ZqJsonParser.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonContentHandler.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqBase64.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "zqf/json/internal/ZqValueParserHandler.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kChunkSize = 16383;
constexpr std::string_view kTimestampPrefix = "ZqTimestamp:";
constexpr std::string_view kDataObjectPrefix = "ZqDataObject:";

// A string inside a document: a timestamp or a data block when it carries their prefix and
// reads as one, otherwise the text.
ZqValue StringValue(std::string text) {
  try {
    if (text.compare(0, kTimestampPrefix.size(), kTimestampPrefix) == 0) {
      return ZqValue(ZqTimestamp::FromIso8601String(text.substr(kTimestampPrefix.size())));
    }
    if (text.compare(0, kDataObjectPrefix.size(), kDataObjectPrefix) == 0) {
      std::shared_ptr<const ZqDataBlock> block = ZqBase64::DecodeToDataBlock(text.substr(kDataObjectPrefix.size()));
      return ZqValue(block);
    }
  } catch (const std::exception&) {
    // Not what the prefix promised: keep the text.
  }
  return ZqValue(std::move(text));
}

// Where a piece of the input may end without cutting a token: yajl keeps the start of a token
// that a piece cuts and reads it again from its start with every later piece, so a long string
// given in pieces of a fixed size costs time quadratic in its length. Pieces therefore end only
// after white space, punctuation, a closing quote or the end of a comment, as yajl's lexer sees
// them; a longer token goes to yajl whole. Where the input is not JSON the lexer stops at the
// fault, so the pieces only decide the cost, never the outcome.
class TokenBoundaries {
 public:
  // Scans the next `size` bytes of the input. Returns the offset in them just past the last
  // place where a piece may end, 0 when there is none.
  size_t Scan(const unsigned char* data, size_t size) {
    size_t last = 0;
    for (size_t i = 0; i < size; ++i) {
      const unsigned char c = data[i];
      switch (mState) {
        case State::Between:
        case State::Bare:
          if (c == '"') {
            mState = State::String;
          } else if (c == '/') {
            mState = State::Slash;
          } else if (EndsBareToken(c)) {
            mState = State::Between;
            last = i + 1;
          } else {
            mState = State::Bare;
          }
          break;
        case State::String: {
          // Only a quotation mark or a backslash changes anything inside a string.
          const unsigned char* end = data + size;
          const unsigned char* found =
              std::find_if(data + i, end, [](unsigned char b) { return b == '"' || b == '\\'; });
          i = static_cast<size_t>(found - data);
          if (found == end) break;
          if (*found == '"') {
            mState = State::Between;
            last = i + 1;
          } else {
            mState = State::Escape;
          }
          break;
        }
        case State::Escape:
          mState = State::String;
          break;
        case State::Slash:
          mState = c == '/' ? State::LineComment : c == '*' ? State::BlockComment : State::Bare;
          break;
        case State::LineComment: {
          const auto* found = static_cast<const unsigned char*>(std::memchr(data + i, '\n', size - i));
          if (found == nullptr) {
            i = size;
            break;
          }
          i = static_cast<size_t>(found - data);
          mState = State::Between;
          last = i + 1;
          break;
        }
        case State::BlockComment:
          if (c == '*') mState = State::BlockStar;
          break;
        case State::BlockStar:
          if (c == '/') {
            mState = State::Between;
            last = i + 1;
          } else if (c != '*') {
            mState = State::BlockComment;
          }
          break;
      }
    }
    return last;
  }

 private:
  enum class State { Between, Bare, String, Escape, Slash, LineComment, BlockComment, BlockStar };

  static bool EndsBareToken(unsigned char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
      case ':':
        return true;
      default:
        return false;
    }
  }

  State mState = State::Between;
};

}  // namespace

// Collects the events of one object or array into a value.
class ZqValueBuilder {
 public:
  void SetKey(std::string key) { mPendingKey = std::move(key); }

  void Add(ZqValue value) {
    ZqValue& container = mFrames.back().container;
    if (container.GetValueType() == ZqValue::ZqValueType::KeyValueList) {
      container.GetKeyValueList().Add(ZqKeyValuePair(std::move(mPendingKey), std::move(value)));
    } else {
      container.GetValueList().push_back(std::move(value));
    }
    mPendingKey.clear();
  }

  void Begin(bool isValueList) {
    mFrames.push_back(Frame{std::move(mPendingKey), isValueList ? ZqValue(ZqValueList()) : ZqValue(ZqKeyValueList())});
    mPendingKey.clear();
  }

  // Closes the innermost container; true when that was the outermost one (then in `result`).
  bool End(ZqValue& result) {
    Frame frame = std::move(mFrames.back());
    mFrames.pop_back();
    if (mFrames.empty()) {
      result = std::move(frame.container);
      return true;
    }
    mPendingKey = std::move(frame.key);
    Add(std::move(frame.container));
    return false;
  }

 private:
  struct Frame {
    std::string key;
    ZqValue container;
  };
  std::vector<Frame> mFrames;
  std::string mPendingKey;
};

// The state of one parse.
class ZqJsonParserImpl {
 public:
  explicit ZqJsonParserImpl(ZqJsonContentHandler& handler) : mHandler(handler), mParser(this) {}

  ZqJsonContentHandler& mHandler;
  ZqJsonParser mParser;
  std::shared_ptr<ZqValueBuilder> mBuilder;
  bool mMapStart = false;
  bool mArrayStart = false;
  int mDepth = 0;
  // An error that must leave Parse once yajl has returned (nothing may unwind through yajl).
  std::exception_ptr mPendingError;

  void BeginValue() {
    if (mBuilder) {
      throw std::runtime_error("void ZqJsonParserImpl::BeginValue() called in invalid state: already parsing ZqValue");
    }
    if (mArrayStart || mMapStart) {
      mBuilder = std::make_shared<ZqValueBuilder>();
      mBuilder->Begin(mArrayStart);
      return;
    }
    throw std::runtime_error(
        "ZqJsonParser::GetArrayAsValueList() or ZqJsonParser::GetArrayAsKeyValueList() called outside callback.");
  }

  // Runs a handler operation; an exception it raises is reported through OnError and stops the parse.
  template <typename Operation>
  int CallHandler(const char* name, Operation operation) {
    try {
      operation();
      return 1;
    } catch (const std::exception& e) {
      mHandler.OnError(mParser, std::string("Caught exception in ") + name + "() of handler: " + e.what());
      return 0;
    }
  }

  // Every callback: nothing may leave it as an exception.
  template <typename Body>
  static int Guarded(void* context, Body body) {
    auto* self = static_cast<ZqJsonParserImpl*>(context);
    try {
      return body(*self);
    } catch (...) {
      self->mPendingError = std::current_exception();
      return 0;
    }
  }

  template <typename Scalar>
  int OnScalar(const char* name, Scalar scalar, void (ZqJsonContentHandler::*event)(ZqJsonParser&, Scalar)) {
    if (mBuilder) {
      mBuilder->Add(ZqValue(scalar));
      return 1;
    }
    return CallHandler(name, [&] { (mHandler.*event)(mParser, scalar); });
  }

  int OnStart(bool isArray) {
    if (++mDepth > ZqJsonParser::kMaxNestingDepth) {
      mHandler.OnError(
          mParser, "Objects and arrays nest deeper than " + std::to_string(ZqJsonParser::kMaxNestingDepth) + " levels");
      return 0;
    }
    if (mBuilder) {
      mBuilder->Begin(isArray);
      return 1;
    }
    bool& flag = isArray ? mArrayStart : mMapStart;
    flag = true;
    const int result = CallHandler(isArray ? "OnArrayStart" : "OnMapStart", [&] {
      if (isArray) {
        mHandler.OnArrayStart(mParser);
      } else {
        mHandler.OnMapStart(mParser);
      }
    });
    flag = false;
    return result;
  }

  int OnEnd(bool isArray) {
    --mDepth;
    if (mBuilder) {
      ZqValue result;
      if (!mBuilder->End(result)) {
        return 1;
      }
      mBuilder.reset();
      auto value = std::make_shared<ZqValue>(std::move(result));
      return CallHandler("OnZqValueComplete", [&] { mHandler.OnZqValueComplete(mParser, value); });
    }
    if (isArray) {
      return CallHandler("OnArrayEnd", [&] { mHandler.OnArrayEnd(mParser); });
    }
    return CallHandler("OnMapEnd", [&] { mHandler.OnMapEnd(mParser); });
  }

  static int YajlCallbackNull(void* context) {
    return Guarded(context, [](ZqJsonParserImpl& self) {
      if (self.mBuilder) {
        self.mBuilder->Add(ZqValue());
        return 1;
      }
      return self.CallHandler("OnNull", [&] { self.mHandler.OnNull(self.mParser); });
    });
  }
  static int YajlCallbackBoolean(void* context, int value) {
    return Guarded(context, [value](ZqJsonParserImpl& self) {
      return self.OnScalar<bool>("HandleBoolean", value != 0, &ZqJsonContentHandler::OnBoolean);
    });
  }
  static int YajlCallbackInteger(void* context, long long value) {
    return Guarded(context, [value](ZqJsonParserImpl& self) {
      if (self.mBuilder) {
        self.mBuilder->Add(ZqValue(value));
        return 1;
      }
      return self.CallHandler("OnInteger", [&] { self.mHandler.OnInteger(self.mParser, value); });
    });
  }
  static int YajlCallbackDouble(void* context, double value) {
    return Guarded(context, [value](ZqJsonParserImpl& self) {
      return self.OnScalar<double>("OnDouble", value, &ZqJsonContentHandler::OnDouble);
    });
  }
  static int YajlCallbackString(void* context, const unsigned char* text, size_t size) {
    return Guarded(context, [text, size](ZqJsonParserImpl& self) {
      std::string value(reinterpret_cast<const char*>(text), size);
      if (self.mBuilder) {
        self.mBuilder->Add(StringValue(std::move(value)));
        return 1;
      }
      return self.CallHandler("OnString", [&] { self.mHandler.OnString(self.mParser, value); });
    });
  }
  static int YajlCallbackMapKey(void* context, const unsigned char* text, size_t size) {
    return Guarded(context, [text, size](ZqJsonParserImpl& self) {
      std::string key(reinterpret_cast<const char*>(text), size);
      if (self.mBuilder) {
        self.mBuilder->SetKey(std::move(key));
        return 1;
      }
      return self.CallHandler("OnMapKey", [&] { self.mHandler.OnMapKey(self.mParser, key); });
    });
  }
  static int YajlCallbackMapStart(void* context) {
    return Guarded(context, [](ZqJsonParserImpl& self) { return self.OnStart(false); });
  }
  static int YajlCallbackMapEnd(void* context) {
    return Guarded(context, [](ZqJsonParserImpl& self) { return self.OnEnd(false); });
  }
  static int YajlCallbackArrayStart(void* context) {
    return Guarded(context, [](ZqJsonParserImpl& self) { return self.OnStart(true); });
  }
  static int YajlCallbackArrayEnd(void* context) {
    return Guarded(context, [](ZqJsonParserImpl& self) { return self.OnEnd(true); });
  }
};

namespace {

const yajl_callbacks kCallbacks = {
    ZqJsonParserImpl::YajlCallbackNull,
    ZqJsonParserImpl::YajlCallbackBoolean,
    ZqJsonParserImpl::YajlCallbackInteger,
    ZqJsonParserImpl::YajlCallbackDouble,
    nullptr,
    ZqJsonParserImpl::YajlCallbackString,
    ZqJsonParserImpl::YajlCallbackMapStart,
    ZqJsonParserImpl::YajlCallbackMapKey,
    ZqJsonParserImpl::YajlCallbackMapEnd,
    ZqJsonParserImpl::YajlCallbackArrayStart,
    ZqJsonParserImpl::YajlCallbackArrayEnd,
};

struct HandleOwner {
  yajl_handle handle;
  ~HandleOwner() { yajl_free(handle); }
};

}  // namespace

bool ZqJsonParser::Parse(ZqJsonContentHandler& handler, std::shared_ptr<ZqInputStream> stream, long long maxLength) {
  ZqJsonParserImpl impl(handler);
  yajl_handle handle = yajl_alloc(&kCallbacks, nullptr, &impl);
  if (handle == nullptr) {
    handler.OnError(impl.mParser, "Could not allocate yajl_handle");
    return false;
  }
  HandleOwner owner{handle};
  yajl_config(handle, yajl_allow_comments, 1);

  int64_t length = std::max<int64_t>(0, stream->Length());
  if (maxLength > 0) {
    length = std::min<int64_t>(length, maxLength);
  }
  // `pending` holds the bytes read and not yet given to yajl; `fed` the last piece given (its
  // first `fedSize` bytes), which yajl's error text quotes.
  std::vector<unsigned char> pending;
  std::vector<unsigned char> fed;
  size_t fedSize = 0;
  size_t cut = 0;
  TokenBoundaries boundaries;
  int64_t remaining = length;
  yajl_status status = yajl_status_ok;
  while (status == yajl_status_ok) {
    if (remaining > 0) {
      const size_t piece = static_cast<size_t>(std::min(kChunkSize, remaining));
      const size_t start = pending.size();
      pending.resize(start + piece);
      stream->Read(pending.data() + start, static_cast<int64_t>(piece));
      remaining -= static_cast<int64_t>(piece);
      const size_t last = boundaries.Scan(pending.data() + start, piece);
      if (last > 0) cut = start + last;
    }
    const size_t size = remaining == 0 ? pending.size() : cut;
    if (size > 0) {
      status = yajl_parse(handle, pending.data(), size);
      if (impl.mPendingError) {
        std::rethrow_exception(impl.mPendingError);
      }
      // What follows the piece (less than one read) moves to the front of the next one.
      fed.assign(pending.begin() + static_cast<std::ptrdiff_t>(size), pending.end());
      std::swap(fed, pending);
      fedSize = size;
      cut = 0;
    }
    if (remaining == 0) break;
  }
  if (status == yajl_status_ok) {
    status = yajl_complete_parse(handle);
    if (impl.mPendingError) {
      std::rethrow_exception(impl.mPendingError);
    }
  }
  if (status == yajl_status_ok) {
    return true;
  }
  unsigned char* error = yajl_get_error(handle, 1, fed.data(), fedSize);
  const std::string message = error != nullptr ? reinterpret_cast<const char*>(error) : "unknown JSON error";
  yajl_free_error(handle, error);
  handler.OnError(impl.mParser, message);
  return false;
}

std::shared_ptr<ZqValue> ZqJsonParser::ParseAsZqValue(std::shared_ptr<ZqInputStream> stream, long long maxLength) {
  return ZqValueParserHandler::Parse(std::move(stream), maxLength, true);
}

void ZqJsonParser::GetAsZqValue() { mImpl->BeginValue(); }

// ---- ZqValueParserHandler

void ZqValueParserHandler::OnNull(ZqJsonParser&) { mValue = std::make_shared<ZqValue>(); }
void ZqValueParserHandler::OnBoolean(ZqJsonParser&, bool value) { mValue = std::make_shared<ZqValue>(value); }
void ZqValueParserHandler::OnInteger(ZqJsonParser&, int64_t value) {
  mValue = std::make_shared<ZqValue>(static_cast<long long>(value));
}
void ZqValueParserHandler::OnDouble(ZqJsonParser&, double value) { mValue = std::make_shared<ZqValue>(value); }
void ZqValueParserHandler::OnString(ZqJsonParser&, const std::string& value) {
  mValue = std::make_shared<ZqValue>(value);
}
void ZqValueParserHandler::OnMapStart(ZqJsonParser& parser) { parser.GetAsZqValue(); }
void ZqValueParserHandler::OnArrayStart(ZqJsonParser& parser) { parser.GetAsZqValue(); }
void ZqValueParserHandler::OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) {
  mValue = std::move(value);
}

void ZqValueParserHandler::OnError(ZqJsonParser&, std::string message) {
  ZqPrintError("%s: %s", "virtual void ZqValueParserHandler::OnError(ZqJsonParser &, std::string)",
               mQuoteInputInLog ? message.c_str() : "invalid JSON (text withheld)");
}

std::shared_ptr<ZqValue> ZqValueParserHandler::Parse(std::shared_ptr<ZqInputStream> stream, long long maxLength,
                                                     bool quoteInputInLog) {
  ZqValueParserHandler handler(quoteInputInLog);
  if (!ZqJsonParser::Parse(handler, std::move(stream), maxLength)) {
    throw ZqJsonParseError(
        "static std::shared_ptr<ZqValue> ZqJsonParser::ParseAsZqValue(std::shared_ptr<ZqInputStream>, int64_t): "
        "Failed to parse as ZqValue.");
  }
  return handler.Value();
}
