/*
 * Turns values into JSON text by driving a yajl generator whose print callback gathers the text in
 * memory and passes it to an output stream. Public methods run their work through Call, which
 * counts nested calls, so a whole value tree reaches the stream in large pieces and its tail goes
 * out when the outermost call returns. Check turns a yajl status or a kept stream error into an
 * exception. Timestamps and data blocks become strings with the prefixes that ZqJsonParser
 * recognizes. A static initializer also registers a value-to-string function with ZqValue.
 */
#include <zqf/json/ZqJsonWriter.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqBase64.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <yajl/yajl_gen.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

// Owns the generator and shares the stream. Its address is the context yajl hands back to
// PrintCallback, so it must stay in place while the generator lives.
class ZqJsonWriterImpl {
 public:
  explicit ZqJsonWriterImpl(std::shared_ptr<ZqOutputStream> stream) : mStream(std::move(stream)) {}
  ~ZqJsonWriterImpl() {
    if (mGenerator != nullptr) yajl_gen_free(mGenerator);
  }

  // Collects generated text; the stream receives it in pieces of up to kFlushSize bytes and
  // whenever a call of the writer's interface returns. A stream error is kept and raised once
  // yajl has returned (nothing may unwind through yajl).
  static void PrintCallback(void* context, const char* text, size_t length) {
    auto* self = static_cast<ZqJsonWriterImpl*>(context);
    self->mPending.append(text, length);
    // The test follows the append, so one write can exceed kFlushSize: 65,530 waiting bytes plus
    // 100 new ones go out as 65,630.
    if (self->mPending.size() >= kFlushSize) {
      self->FlushQuietly();
    }
  }

  void FlushQuietly() {
    // After the first stream error nothing more is written. Later text is dropped, so the stream
    // never receives output with a gap in the middle.
    if (mStreamError || mPending.empty()) {
      mPending.clear();
      return;
    }
    try {
      mStream->Write(mPending.data(), static_cast<int64_t>(mPending.size()));
    } catch (...) {
      mStreamError = std::current_exception();
    }
    mPending.clear();
  }

  // Runs one call of the writer's interface; the outermost call hands the text to the stream,
  // also when it fails.
  template <typename Body>
  void Call(Body body) {
    ++mDepth;
    try {
      body();
    } catch (...) {
      // A stream error met during this flush is only kept. The exception in flight goes on to the
      // caller, and the stream error surfaces at the next Check.
      if (--mDepth == 0) FlushQuietly();
      throw;
    }
    if (--mDepth == 0) {
      FlushQuietly();
      if (mStreamError) std::rethrow_exception(mStreamError);
    }
  }

  void Check(yajl_gen_status status, const char* signature) const {
    // Tested before the status, since yajl can report success for text the stream refused. The
    // error is never cleared, so every later write fails with it too.
    if (mStreamError) {
      std::rethrow_exception(mStreamError);
    }
    if (status == yajl_gen_status_ok) {
      return;
    }
    const char* reason = ": An unknown error occured.";
    // The value written is at fault for its depth, numbers and strings; the rest is misuse.
    ZqErrorKind kind = ZqErrorKind::Internal;
    switch (status) {
      case yajl_gen_keys_must_be_strings:
        reason = ": at a point where a map key is generated, a function other than yajl_gen_string was called";
        break;
      case yajl_max_depth_exceeded:
        reason = ": YAJL's maximum generation depth was exceeded. see YAJL_MAX_DEPTH";
        kind = ZqErrorKind::InvalidInput;
        break;
      case yajl_gen_in_error_state:
        reason = ": A generator function (yajl_gen_XXX) was called while in an error state.";
        break;
      case yajl_gen_generation_complete:
        reason = ": A complete JSON document has been generated";
        break;
      case yajl_gen_invalid_number:
        reason = ": yajl_gen_double was passed an invalid floating point value (infinity or NaN).";
        kind = ZqErrorKind::InvalidInput;
        break;
      case yajl_gen_no_buf:
        reason = ": A print callback was passed in, so there is no internal buffer to get from.";
        break;
      case yajl_gen_invalid_string:
        reason =
            ": returned from yajl_gen_string() when the yajl_gen_validate_utf8 option is enabled and an invalid was "
            "passed by client code.";
        kind = ZqErrorKind::InvalidInput;
        break;
      default:
        break;
    }
    throw ZqException(kind, std::string(signature) + reason);
  }

  static constexpr size_t kFlushSize = 64 * 1024;
  yajl_gen mGenerator = nullptr;
  std::shared_ptr<ZqOutputStream> mStream;
  std::exception_ptr mStreamError;
  std::string mPending;
  // Interface calls in progress, not JSON nesting: StartArray inside WriteValueList raises it from
  // 1 to 2, and only the return to 0 flushes.
  int mDepth = 0;
};

namespace {
constexpr const char* kWriteString = "void ZqJsonWriter::WriteString(const std::string &)";
}

ZqJsonWriter::ZqJsonWriter(std::shared_ptr<ZqOutputStream> stream, Formatting formatting, Rounding rounding)
    : mImpl(std::make_unique<ZqJsonWriterImpl>(std::move(stream))),
      mRounding(rounding == WholeNumbers ? WholeNumbers : None) {
  mImpl->mGenerator = yajl_gen_alloc(nullptr);
  // The writer's destructor does not run after this throw, so the stream is not closed here; mImpl
  // is destroyed with its null generator.
  if (mImpl->mGenerator == nullptr) {
    throw std::bad_alloc();
  }
  yajl_gen_config(mImpl->mGenerator, yajl_gen_beautify, formatting == Pretty ? 1 : 0);
  yajl_gen_config(mImpl->mGenerator, yajl_gen_validate_utf8, 1);
  yajl_gen_config(mImpl->mGenerator, yajl_gen_print_callback, &ZqJsonWriterImpl::PrintCallback, mImpl.get());
}

// Waiting text needs no flush here, because each outermost Call has emptied mPending. A standard
// exception from closing is only logged, since a destructor must not throw; callers who need to
// see it call Close first.
ZqJsonWriter::~ZqJsonWriter() {
  try {
    mImpl->mStream->Close();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "ZqJsonWriter::~ZqJsonWriter()", e.what());
  }
}

void ZqJsonWriter::Close() { mImpl->mStream->Close(); }

void ZqJsonWriter::WriteNull() {
  mImpl->Call([&] { mImpl->Check(yajl_gen_null(mImpl->mGenerator), "void ZqJsonWriter::WriteNull()"); });
}

void ZqJsonWriter::WriteBoolean(bool value) {
  mImpl->Call(
      [&] { mImpl->Check(yajl_gen_bool(mImpl->mGenerator, value ? 1 : 0), "void ZqJsonWriter::WriteBoolean(bool)"); });
}

void ZqJsonWriter::WriteDouble(double value) {
  mImpl->Call(
      [&] { mImpl->Check(yajl_gen_double(mImpl->mGenerator, value), "void ZqJsonWriter::WriteDouble(double)"); });
}

void ZqJsonWriter::WriteInteger(long long value) {
  mImpl->Call(
      [&] { mImpl->Check(yajl_gen_integer(mImpl->mGenerator, value), "void ZqJsonWriter::WriteInteger(int64_t)"); });
}

void ZqJsonWriter::WriteString(const std::string& value) {
  mImpl->Call([&] {
    mImpl->Check(yajl_gen_string(mImpl->mGenerator, reinterpret_cast<const unsigned char*>(value.data()), value.size()),
                 kWriteString);
  });
}

// yajl uses the same function for keys and string values and tells them apart by position, so
// inside a map the calls must alternate between key and value.
void ZqJsonWriter::WriteMapKey(const std::string& key) {
  mImpl->Call([&] {
    mImpl->Check(yajl_gen_string(mImpl->mGenerator, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
                 "void ZqJsonWriter::WriteMapKey(const std::string &)");
  });
}

void ZqJsonWriter::StartMap() {
  mImpl->Call([&] { mImpl->Check(yajl_gen_map_open(mImpl->mGenerator), "void ZqJsonWriter::StartMap()"); });
}

void ZqJsonWriter::EndMap() {
  mImpl->Call([&] { mImpl->Check(yajl_gen_map_close(mImpl->mGenerator), "void ZqJsonWriter::EndMap()"); });
}

void ZqJsonWriter::StartArray() {
  mImpl->Call([&] { mImpl->Check(yajl_gen_array_open(mImpl->mGenerator), "void ZqJsonWriter::StartArray()"); });
}

void ZqJsonWriter::EndArray() {
  mImpl->Call([&] { mImpl->Check(yajl_gen_array_close(mImpl->mGenerator), "void ZqJsonWriter::EndArray()"); });
}

// With WholeNumbers, a value within 1e-10 of a whole number is written as an integer:
// 2.99999999999 gives 3 and -2.99999999999 gives -3, while 2.5 truncates to 2, differs by 0.5 and
// stays a double. Infinity and NaN skip the rounding and are rejected by yajl in WriteDouble.
void ZqJsonWriter::WriteNumber(double value) {
  if (mRounding == WholeNumbers && std::isfinite(value)) {
    // The constant is the largest double below 0.5; adding a full 0.5 to that same value would
    // round up to 1. Copysign moves negative values away from zero as well.
    const double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
    // [-2^63, 2^63): the doubles that convert to a signed 64-bit integer.
    if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0 && std::fabs(rounded - value) < 1e-10) {
      WriteInteger(static_cast<long long>(rounded));
      return;
    }
  }
  WriteDouble(value);
}

void ZqJsonWriter::WriteValue(const ZqValue& value) {
  mImpl->Call([&] { WriteAnyValue(value); });
}

// Recurses through the list writers once per nesting level. yajl's depth limit ends the recursion,
// because StartMap or StartArray throws before the contents are visited.
void ZqJsonWriter::WriteAnyValue(const ZqValue& value) {
  using Type = ZqValue::ZqValueType;
  switch (value.GetValueType()) {
    case Type::Null:
      WriteNull();
      return;
    case Type::Boolean:
      WriteBoolean(value.GetBoolean());
      return;
    case Type::Number:
      WriteNumber(value.GetDouble());
      return;
    case Type::TimeStamp:
      // ZqJsonParser turns this prefix back into a timestamp only inside an object or array; a
      // string that is the whole document stays text.
      WriteString("ZqTimestamp:" + value.GetTimeStamp().ToIso8601(9));
      return;
    case Type::String:
      WriteString(value.GetString());
      return;
    case Type::DataObject: {
      const auto block = value.GetData();
      // A null block is written as the bare prefix.
      WriteString("ZqDataObject:" + (block ? ZqBase64::Encode(block) : std::string()));
      return;
    }
    case Type::KeyValueList:
      WriteKeyValueList(value.GetKeyValueList());
      return;
    case Type::ValueList:
      WriteValueList(value.GetValueList());
      return;
  }
}

// If an element throws, EndMap is skipped: the map stays open in the generator, and the text
// produced so far still goes to the stream.
void ZqJsonWriter::WriteKeyValueList(const ZqKeyValueList& list) {
  mImpl->Call([&] {
    StartMap();
    for (const ZqKeyValuePair& pair : list) {
      WriteMapKey(pair.Key());
      WriteAnyValue(pair.Value());
    }
    EndMap();
  });
}

void ZqJsonWriter::WriteValueList(const ZqValueList& list) {
  mImpl->Call([&] {
    StartArray();
    for (const ZqValue& value : list) {
      WriteAnyValue(value);
    }
    EndArray();
  });
}

// Needs an open map. At the top level yajl would take the key as the complete document and refuse
// the value.
void ZqJsonWriter::WritePair(const ZqKeyValuePair& pair) {
  mImpl->Call([&] {
    WriteMapKey(pair.Key());
    WriteAnyValue(pair.Value());
  });
}

// The value must not be null. The explicit Close lets a closing error reach the caller; the
// writer's destructor then calls Close on the stream again.
void ZqJsonWriter::WriteValue(std::shared_ptr<const ZqValue> value, std::shared_ptr<ZqOutputStream> stream,
                              Formatting formatting) {
  ZqJsonWriter writer(stream, formatting, None);
  writer.WriteValue(*value);
  writer.Close();
}

void ZqJsonWriter::WriteKeyValueList(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream,
                                     Formatting formatting, Rounding rounding) {
  ZqJsonWriter writer(stream, formatting, rounding);
  writer.WriteKeyValueList(list);
  writer.Close();
}

namespace {

std::string ValueToJson(const ZqValue& value, bool pretty) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, pretty ? ZqJsonWriter::Pretty : ZqJsonWriter::Compact, ZqJsonWriter::None);
  writer.WriteValue(value);
  // WriteValue has already flushed everything, and the string is built before the writer's
  // destructor closes the stream.
  return stream->GetContentsAsString();
}

// The comma expression makes the registration run as part of initializing a constant, before any
// call from main.
const bool kValueJsonInstalled = (ZqValue::SetJsonWriter(&ValueToJson), true);

}  // namespace

// Every program that links the JSON family asks for this symbol (see its CMake declaration), so
// that this object, and with it ZqValue::ToJson's writer, is always linked.
extern "C" const bool zq_json_writer_installed = kValueJsonInstalled;
