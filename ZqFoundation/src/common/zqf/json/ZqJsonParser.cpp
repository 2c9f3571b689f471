#include <zqf/json/ZqJsonParser.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonContentHandler.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqBase64.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "zqf/json/ZqJsonArrayLengths.h"
#include "zqf/json/internal/ZqValueParserHandler.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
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
// given in pieces of a fixed size costs time quadratic in its length. It also copies the first
// token of every piece but the first. Pieces therefore end between tokens as yajl's lexer sees
// them, before punctuation where there is some (the next piece then begins with one byte to
// copy, and a long string after it is read where it lies); a longer token goes to yajl whole.
// Where the input is not JSON the lexer stops at the fault, so the pieces only decide the cost,
// never the outcome.
class TokenBoundaries {
 public:
  static constexpr size_t kNone = SIZE_MAX;

  struct Ends {
    size_t beforePunctuation = kNone;  // the last place before a { } [ ] , or : between tokens
    size_t between = kNone;            // the last place between tokens of any kind
  };

  // Scans the next `size` bytes of the input; the places are offsets in them.
  Ends Scan(const unsigned char* data, size_t size) {
    Ends ends;
    const unsigned char* const end = data + size;
    // The next quotation mark at or after a string's bytes, found once for a run of escapes.
    const unsigned char* quote = nullptr;
    for (size_t i = 0; i < size; ++i) {
      const unsigned char c = data[i];
      switch (mState) {
        case State::Between:
        case State::Bare:
          if (c == '"') {
            mState = State::String;
          } else if (c == '/') {
            mState = State::Slash;
          } else if (IsPunctuation(c)) {
            if (mState == State::Between) ends.beforePunctuation = i;
            mState = State::Between;
            ends.between = i + 1;
          } else if (IsWhiteSpace(c)) {
            mState = State::Between;
            ends.between = i + 1;
          } else {
            mState = State::Bare;
          }
          break;
        case State::String: {
          // Only a quotation mark or a backslash changes anything inside a string.
          if (quote == nullptr || quote < data + i) {
            quote = static_cast<const unsigned char*>(std::memchr(data + i, '"', size - i));
            if (quote == nullptr) quote = end;
          }
          const auto* backslash =
              static_cast<const unsigned char*>(std::memchr(data + i, '\\', static_cast<size_t>(quote - (data + i))));
          if (backslash != nullptr) {
            i = static_cast<size_t>(backslash - data);
            mState = State::Escape;
          } else if (quote != end) {
            i = static_cast<size_t>(quote - data);
            mState = State::Between;
            ends.between = i + 1;
          } else {
            i = size;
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
          ends.between = i + 1;
          break;
        }
        case State::BlockComment: {
          const auto* found = static_cast<const unsigned char*>(std::memchr(data + i, '*', size - i));
          if (found == nullptr) {
            i = size;
            break;
          }
          i = static_cast<size_t>(found - data);
          mState = State::BlockStar;
          break;
        }
        case State::BlockStar:
          if (c == '/') {
            mState = State::Between;
            ends.between = i + 1;
          } else if (c != '*') {
            mState = State::BlockComment;
          }
          break;
      }
    }
    return ends;
  }

 private:
  enum class State { Between, Bare, String, Escape, Slash, LineComment, BlockComment, BlockStar };

  static bool IsPunctuation(unsigned char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
  }
  static bool IsWhiteSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  State mState = State::Between;
};

// The input of one parse in the pieces given to yajl, each ending where TokenBoundaries allows.
// The bytes of a read-only memory stream that one block holds are cut where they lie; any other
// stream is read 16,383 bytes at a time into a buffer that keeps what yajl has not had yet (a
// token longer than a read, whole).
class Pieces {
 public:
  Pieces(ZqInputStream& stream, int64_t length) : mStream(stream), mRemaining(length) {
    if (auto* memory = dynamic_cast<ZqBufferIoStream*>(&stream)) mWindow = memory->ReadInPlace(length);
    if (mWindow) mRemaining = 0;
  }

  // The next piece; an empty one once the input is used up.
  std::pair<const unsigned char*, size_t> Next() {
    for (;;) {
      const bool more = ScanMore();
      if (more && (mCut == TokenBoundaries::kNone || mCut <= mBegin)) continue;
      const size_t end = more ? mCut : mScanned;
      const unsigned char* piece = Region() + mBegin;
      const size_t size = end - mBegin;
      mBegin = end;
      mCut = TokenBoundaries::kNone;
      if (size > 0) mLast = {piece, size};
      return {piece, size};
    }
  }

  // The last piece handed out: yajl's error text quotes it.
  const std::pair<const unsigned char*, size_t>& Last() const { return mLast; }

  // The whole input when it lies in memory as one block; else empty.
  std::pair<const unsigned char*, size_t> Whole() const {
    if (!mWindow) return {nullptr, 0};
    return {static_cast<const unsigned char*>(mWindow->Data()), static_cast<size_t>(mWindow->Size())};
  }

 private:
  const unsigned char* Region() const {
    return mWindow ? static_cast<const unsigned char*>(mWindow->Data()) : mBuffer.data();
  }

  // Scans the next read's worth of bytes; false when every byte has been scanned.
  bool ScanMore() {
    size_t start = mScanned;
    size_t size = 0;
    if (mWindow) {
      if (mScanned >= mWindow->Size()) return false;
      size = std::min(static_cast<size_t>(kChunkSize), static_cast<size_t>(mWindow->Size()) - mScanned);
    } else {
      if (mRemaining <= 0) return false;
      if (mBegin > 0) {
        // What yajl has not had moves to the front (less than one read, or a token being
        // read); the piece it had stays where it is until the next move.
        mOther.assign(mBuffer.begin() + static_cast<std::ptrdiff_t>(mBegin),
                      mBuffer.begin() + static_cast<std::ptrdiff_t>(mScanned));
        std::swap(mBuffer, mOther);
        mScanned -= mBegin;
        mBegin = 0;
        start = mScanned;
      }
      size = static_cast<size_t>(std::min(kChunkSize, mRemaining));
      mBuffer.resize(start + size);
      mStream.Read(mBuffer.data() + start, static_cast<int64_t>(size));
      mRemaining -= static_cast<int64_t>(size);
    }
    const TokenBoundaries::Ends ends = mBoundaries.Scan(Region() + start, size);
    if (ends.beforePunctuation != TokenBoundaries::kNone && start + ends.beforePunctuation > mBegin) {
      mCut = start + ends.beforePunctuation;
    } else if (ends.between != TokenBoundaries::kNone) {
      mCut = start + ends.between;
    }
    mScanned = start + size;
    return true;
  }

  ZqInputStream& mStream;
  int64_t mRemaining;
  std::shared_ptr<const ZqDataBlock> mWindow;
  std::vector<unsigned char> mBuffer;
  std::vector<unsigned char> mOther;
  TokenBoundaries mBoundaries;
  size_t mBegin = 0;
  size_t mScanned = 0;
  size_t mCut = TokenBoundaries::kNone;
  std::pair<const unsigned char*, size_t> mLast{nullptr, 0};
};

}  // namespace

// Collects the events of one object or array into a value. The elements of the open arrays wait
// on one stack and each array takes its own at its end, in a block of its size: no array grows
// by steps, and the stack's room serves every array of the document. An array that holds the
// whole stack (the outermost, or the one large list of an object) takes the stack's block
// itself, so that its elements are never moved once more. A long array whose count of elements
// can be read ahead of the parse has the stack make room for all of them at once, rather than
// doubling it with copies and fresh pages; a count that proves too short lets it grow as usual.
// A count too long (of a text that is no JSON) reserves room that is never written, for at most
// one element per two bytes of the text. Objects take their pairs as they come, so that a
// repeated key stops the parse where it stands.
class ZqValueBuilder {
 public:
  // Arrays shorter than this never ask for their count.
  static constexpr std::size_t kCountedFrom = 1024;

  // The count of elements of an array by its place among the arrays of the document (0 when
  // unknown), asked for once the array holds kCountedFrom elements.
  explicit ZqValueBuilder(std::function<std::size_t(uint64_t)> elementCount) : mElementCount(std::move(elementCount)) {}

  void SetKey(std::string key) { mPendingKey = std::move(key); }

  void Add(ZqValue value) {
    if (mFrames.back().isValueList) {
      if (mElements.size() == mElements.capacity()) Grow();
      mElements.push_back(std::move(value));
    } else {
      mObjects.back().Add(ZqKeyValuePair(std::move(mPendingKey), std::move(value)));
      mPendingKey.clear();
    }
  }

  // `array`: the place of an array among the arrays of the document (nothing for an object).
  void Begin(bool isValueList, uint64_t array) {
    mFrames.push_back(Frame{std::move(mPendingKey), isValueList, mElements.size(), array, kNotAsked});
    mPendingKey.clear();
    if (!isValueList) mObjects.emplace_back();
  }

  // Closes the innermost container; true when that was the outermost one (then in `result`).
  bool End(ZqValue& result) {
    Frame& frame = mFrames.back();
    ZqValue container = frame.isValueList ? TakeElements(frame) : TakeObject();
    std::string key = std::move(frame.key);
    mFrames.pop_back();
    if (mFrames.empty()) {
      result = std::move(container);
      return true;
    }
    mPendingKey = std::move(key);
    Add(std::move(container));
    return false;
  }

 private:
  static constexpr std::size_t kNotAsked = static_cast<std::size_t>(-1);
  // Beyond the counted elements, for those of arrays inside the last ones.
  static constexpr std::size_t kNestedRoom = 1024;

  struct Frame {
    std::string key;  // of the container in the object around it
    bool isValueList;
    std::size_t firstElement;  // in mElements, of an array
    uint64_t array;            // the array's place among the arrays of the document
    std::size_t count;         // of an array's elements once asked for, 0 when unknown
  };

  ZqValue TakeElements(const Frame& frame) {
    if (frame.firstElement == 0) {
      ZqValue list(ZqValueList(std::move(mElements)));
      mElements = {};
      return list;
    }
    const auto first = mElements.begin() + static_cast<std::ptrdiff_t>(frame.firstElement);
    std::vector<ZqValue> elements(std::make_move_iterator(first), std::make_move_iterator(mElements.end()));
    mElements.erase(first, mElements.end());
    return ZqValue(ZqValueList(std::move(elements)));
  }

  ZqValue TakeObject() {
    ZqValue object(std::move(mObjects.back()));
    mObjects.pop_back();
    return object;
  }

  // Room for more elements on the full stack: as much as the innermost long array still
  // expects, else twice the room.
  void Grow() {
    std::size_t room = std::max<std::size_t>(16, mElements.capacity() * 2);
    for (auto frame = mFrames.rbegin(); frame != mFrames.rend(); ++frame) {
      if (!frame->isValueList) continue;
      const std::size_t own = mElements.size() - frame->firstElement;
      if (own < kCountedFrom) continue;
      if (frame->count == kNotAsked) frame->count = mElementCount(frame->array);
      if (frame->count > own) room = frame->firstElement + frame->count + kNestedRoom;
      break;
    }
    mElements.reserve(room);
  }

  std::function<std::size_t(uint64_t)> mElementCount;
  std::vector<Frame> mFrames;
  std::vector<ZqValue> mElements;        // of the open arrays, innermost last
  std::vector<ZqKeyValueList> mObjects;  // the open objects, innermost last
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
  // The input when it lies in memory whole: the lengths of its long arrays are read from it
  // once a value is built.
  std::pair<const unsigned char*, size_t> mWhole{nullptr, 0};
  std::optional<ZqJsonArrayLengths> mArrayLengths;
  uint64_t mArrays = 0;      // arrays begun so far
  uint64_t mArrayBegun = 0;  // the last one's place among them
  // An error that must leave Parse once yajl has returned (nothing may unwind through yajl).
  std::exception_ptr mPendingError;

  void BeginValue() {
    if (mBuilder) {
      throw std::runtime_error("void ZqJsonParserImpl::BeginValue() called in invalid state: already parsing ZqValue");
    }
    if (mArrayStart || mMapStart) {
      mBuilder = std::make_shared<ZqValueBuilder>([this](uint64_t array) { return ElementCount(array); });
      mBuilder->Begin(mArrayStart, mArrayStart ? mArrayBegun : 0);
      return;
    }
    throw std::runtime_error(
        "ZqJsonParser::GetArrayAsValueList() or ZqJsonParser::GetArrayAsKeyValueList() called outside callback.");
  }

  // The elements the array holds, 0 when unknown (an input read in pieces). The whole input is
  // read for them once, when the first long array asks.
  size_t ElementCount(uint64_t array) {
    if (mWhole.first == nullptr) return 0;
    if (!mArrayLengths) {
      mArrayLengths.emplace(mWhole.first, mWhole.second, ZqValueBuilder::kCountedFrom,
                            static_cast<size_t>(ZqJsonParser::kMaxNestingDepth));
    }
    return mArrayLengths->Of(array);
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
    if (isArray) mArrayBegun = mArrays++;
    if (mBuilder) {
      mBuilder->Begin(isArray, isArray ? mArrayBegun : 0);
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
  Pieces pieces(*stream, length);
  impl.mWhole = pieces.Whole();
  yajl_status status = yajl_status_ok;
  while (status == yajl_status_ok) {
    const auto [data, size] = pieces.Next();
    if (size == 0) break;
    status = yajl_parse(handle, data, size);
    if (impl.mPendingError) {
      std::rethrow_exception(impl.mPendingError);
    }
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
  unsigned char* error = yajl_get_error(handle, 1, pieces.Last().first, pieces.Last().second);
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
