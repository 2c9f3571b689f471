/*
 * Builds a tree of filter coefficients from a JSON document while its events are being read. An
 * encrypted file, a key-value list and a ready stream all end in the same Parse, which runs inside
 * the constructor. The last key seen and two flags tell the handlers where in the document they
 * are. The filter key creates the table, the parameters define the levels of the tree, and each
 * coefficient object then adds or follows a path through them. The order and the parameters
 * therefore have to come before the coefficients.
 */
#include <core/audio/effects/FilterJsonParser.h>

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqDefaultJsonContentHandler.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

// Hands the JSON reader's events to one parser. The reader reports an exception of a handler
// through OnError and stops; the adapter keeps it, so that the read can raise it afterwards.
template <typename Parser>
class ParseInContextAdapter : public ZqDefaultJsonContentHandler {
 public:
  // Keeps a reference, so the parser must outlive the adapter.
  explicit ParseInContextAdapter(Parser& parser) : mParser(parser) {}

  void OnInteger(ZqJsonParser& reader, int64_t value) override {
    Forward([&] { mParser.OnInteger(reader, value); });
  }
  void OnDouble(ZqJsonParser& reader, double value) override {
    Forward([&] { mParser.OnDouble(reader, value); });
  }
  void OnString(ZqJsonParser& reader, const std::string& value) override {
    Forward([&] { mParser.OnString(reader, value); });
  }
  void OnMapKey(ZqJsonParser& reader, const std::string& key) override {
    Forward([&] { mParser.OnMapKey(reader, key); });
  }
  void OnMapStart(ZqJsonParser& reader) override {
    Forward([&] { mParser.OnMapStart(reader); });
  }
  void OnArrayStart(ZqJsonParser& reader) override {
    Forward([&] { mParser.OnArrayStart(reader); });
  }
  void OnArrayEnd(ZqJsonParser& reader) override {
    Forward([&] { mParser.OnArrayEnd(reader); });
  }
  void OnZqValueComplete(ZqJsonParser& reader, std::shared_ptr<ZqValue> value) override {
    Forward([&] { mParser.OnZqValueComplete(reader, std::move(value)); });
  }
  void OnError(ZqJsonParser& reader, std::string message) override {
    // With a failure stored, this report is about the handler's own exception, which
    // RethrowFailure raises later. Other errors go to the parser for logging.
    if (!mFailure) {
      mParser.OnError(reader, message);
    }
  }

  // The first exception of the parser, raised again.
  void RethrowFailure() const {
    if (mFailure) {
      std::rethrow_exception(mFailure);
    }
  }

 private:
  template <typename Event>
  void Forward(Event event) {
    try {
      event();
    } catch (...) {
      // Must be stored before the rethrow, because the reader's answer to the exception is a call
      // to OnError, which looks at mFailure.
      mFailure = std::current_exception();
      throw;
    }
  }

  Parser& mParser;
  std::exception_ptr mFailure;
};

namespace {

constexpr const char* kFilterKey = "filter";
constexpr const char* kFilterNameKey = "filterName";
constexpr const char* kOrderKey = "order";
constexpr const char* kParametersKey = "parameters";
constexpr const char* kCoefficientsKey = "coefficients";

}  // namespace

// The result is null if the document has no filter key; FilterEntry turns that into an error.
std::shared_ptr<CoefficientLookupTable> FilterJsonParser::GetCoefficientLookupTable(const std::string& path) {
  return FilterFileParser(path).GetCoefficientLookupTable();
}

std::shared_ptr<CoefficientLookupTable> FilterJsonParser::GetCoefficientLookupTable(const ZqKeyValueList& list) {
  return FilterFileParser(list).GetCoefficientLookupTable();
}

std::shared_ptr<CoefficientLookupTable> FilterJsonParser::ReadDocument(std::shared_ptr<ZqInputStream> stream,
                                                                       const std::string& sourcePath) {
  return FilterFileParser(std::move(stream), sourcePath).GetCoefficientLookupTable();
}

// The path is stored before parsing starts because the error messages quote it. The file is
// decrypted while it is read, with the key decoded from its hex form.
FilterJsonParser::FilterFileParser::FilterFileParser(const std::string& path) : mSourcePath(path) {
  std::shared_ptr<ZqInputStream> file = std::make_shared<ZqFileIoStream>(path, ZqStream::Read);
  const auto key = ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString());
  Parse(std::make_shared<ZqAES128CBCInputStream>(file, key, ZqCipherStreamLengthEncodingMode::UseLengthHeader));
}

// The list is written out as JSON and read back, so both sources obey the same rules. There is no
// path here, and error messages show an empty one.
FilterJsonParser::FilterFileParser::FilterFileParser(const ZqKeyValueList& list) {
  Parse(ZqBufferIoStream::Open(ZqValue(list).ToJson(false)));
}

FilterJsonParser::FilterFileParser::FilterFileParser(std::shared_ptr<ZqInputStream> stream, std::string sourcePath)
    : mSourcePath(std::move(sourcePath)) {
  Parse(std::move(stream));
}

void FilterJsonParser::FilterFileParser::Parse(std::shared_ptr<ZqInputStream> stream) {
  ParseInContextAdapter<FilterFileParser> adapter(*this);
  const bool complete = ZqJsonParser::Parse(adapter, std::move(stream), -1);
  // An exception from a handler ends the construction here, so no table comes out of a refused
  // document.
  adapter.RethrowFailure();
  (void)complete;  // a syntax error was logged; the table read up to it stands
}

// Does not return. Callers rely on that and use mTable afterwards without another test.
void FilterJsonParser::FilterFileParser::Refuse(const std::string& reason) const {
  throw ZqException(ZqErrorKind::InvalidInput,
                    "FilterJsonParser::FilterFileParser ERROR (in file " + mSourcePath + ") " + reason);
}

void FilterJsonParser::FilterFileParser::SetOrder(double order) {
  // An order that comes before any filter key is ignored.
  if (!mTable) {
    return;
  }
  // The test comes before the cast because converting a double outside the range of int is
  // undefined; its negated form also refuses NaN. The limit lies one above kMaxOrder since the
  // cast drops fractions: 2.7 becomes 2, and kMaxOrder + 0.9 still passes as kMaxOrder.
  if (!(order >= 0.0 && order < static_cast<double>(kMaxOrder) + 1.0)) {
    Refuse("Filter order outside 0 to " + std::to_string(kMaxOrder) + ".");
  }
  const int whole = static_cast<int>(order);
  mTable->SetOrder(whole);
  // Between coefficient objects the current node is the root, so this gives the root the table's
  // order.
  mCurrentNode->SetOrder(whole);
}

// The order may be written as 4 or as 4.0; the reader reports the second through OnDouble.
void FilterJsonParser::FilterFileParser::OnInteger(ZqJsonParser&, int64_t value) {
  if (mCurrentKey == kOrderKey) {
    SetOrder(static_cast<double>(value));
  }
}

void FilterJsonParser::FilterFileParser::OnDouble(ZqJsonParser&, double value) {
  if (mCurrentKey == kOrderKey) {
    SetOrder(value);
  }
}

void FilterJsonParser::FilterFileParser::OnString(ZqJsonParser&, const std::string& value) {
  if (mCurrentKey == kFilterNameKey && mTable) {
    mTable->SetFilterName(value);
  }
}

void FilterJsonParser::FilterFileParser::OnMapKey(ZqJsonParser&, const std::string& key) {
  // Stays in force until the next key, which is how values and arrays are matched to their key.
  mCurrentKey = key;
  if (key == kFilterKey) {
    // The order -1 means that none has been read yet; AddCoefficients refuses to work in that
    // state. The node pointer leads into the table, so both are replaced together.
    mTable = std::make_shared<CoefficientLookupTable>(-1, "");
    mCurrentNode = &mTable->GetRootNode();
  }
}

void FilterJsonParser::FilterFileParser::OnMapStart(ZqJsonParser& parser) {
  if (mInCoefficients) {
    // Asks the reader to collect this object as one value, which comes back through
    // OnZqValueComplete.
    parser.GetAsZqValue();
  }
}

// The parameters are collected as one value for the whole array, the coefficients object by
// object, so a long coefficient list is never held as a single value.
void FilterJsonParser::FilterFileParser::OnArrayStart(ZqJsonParser& parser) {
  if (mCurrentKey == kParametersKey) {
    mInParameters = true;
    parser.GetAsZqValue();
  } else if (mCurrentKey == kCoefficientsKey) {
    mInCoefficients = true;
  }
}

// The flag must survive the a and b arrays inside a coefficient object. This relies on the reader
// not reporting the inner events of a value it is collecting.
void FilterJsonParser::FilterFileParser::OnArrayEnd(ZqJsonParser&) { mInCoefficients = false; }

void FilterJsonParser::FilterFileParser::OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) {
  if (mInParameters) {
    // Cleared first, so that later values go to the coefficients branch.
    mInParameters = false;
    AddParameters(*value);
  } else if (mInCoefficients) {
    AddCoefficients(*value);
  }
}

void FilterJsonParser::FilterFileParser::AddParameters(const ZqValue& parameters) {
  if (!mTable) {
    Refuse("Parameters outside a filter.");
  }
  // The order of the elements matters: the first parameter becomes the first level of the tree,
  // the second the level below it.
  for (const ZqValue& element : parameters.GetValueList()) {
    const ZqKeyValueList& parameter = element.GetKeyValueList();
    CoefficientLookupTable::FilterParameterType type;
    type.name = parameter.Get("name").GetString();
    const std::string& kind = parameter.Get("type").GetString();
    if (kind == "normalized-frequency") {
      type.kind = CoefficientLookupTable::kNormalizedFrequency;
    } else if (kind == "float") {
      type.kind = CoefficientLookupTable::kFloat;
    } else {
      throw ZqException(ZqErrorKind::InvalidInput, "FilterXmlParser::on_start_element() ERROR (in file " + mSourcePath +
                                                       ") Unknown parameter type '" + kind + "'.");
    }
    if (parameter.HasKey("unit")) {
      type.unit = parameter.Get("unit").GetString();
    }
    mTable->AddParameterType(type);
  }
}

// Files one coefficient set under its parameter values. With the parameters "frequency" and
// "gain", an object with frequency 0.1 and gain 3 leads from the root to the node 0.1, then to its
// child 3, which receives the a and b coefficients.
void FilterJsonParser::FilterFileParser::AddCoefficients(const ZqValue& object) {
  if (!mTable) {
    Refuse("Coefficients outside a filter.");
  }
  if (mTable->GetOrder() < 0) {
    Refuse("Coefficients before the filter order.");
  }
  const ZqKeyValueList& coefficients = object.GetKeyValueList();
  CoefficientLookupTable::FilterParameter* const start = mCurrentNode;
  int level = 0;
  bool placed = true;
  for (const ZqKeyValuePair& pair : coefficients) {
    // These hold the coefficients, not a level of the tree, and are read once the node is known.
    if (pair.Key() == "a" || pair.Key() == "b") {
      continue;
    }
    const CoefficientLookupTable::FilterParameterType& type = mTable->GetParameterTypeAtIndex(level);
    // A wrong name is logged, but the value is still used for this level: position decides, not
    // the name.
    if (pair.Key() != type.name) {
      ZqPrintError(
          "FilterXmlParser::on_start_element() ERROR (in file %s) Expected '%s'-element, but found "
          "'%s'-element.",
          mSourcePath.c_str(), type.name.c_str(), pair.Key().c_str());
    }
    // Narrowed before the comparison below. A double 0.1 differs from the float 0.1, so without
    // the cast an existing node would not be recognised.
    const float value = static_cast<float>(pair.Value().GetDouble());
    // Counted even when the value can no longer be placed, so that the level check after the loop
    // covers the whole object.
    ++level;
    if (!placed) {
      continue;
    }
    const CoefficientLookupTable::FilterParameter* nearest =
        mCurrentNode->HasSubParameter() ? mCurrentNode->GetSubParameter(value) : nullptr;
    // The lookup may return a neighbour with another value; an exact match alone is reused,
    // otherwise a new branch is added.
    if (nearest && nearest->GetValue() == value) {
      mCurrentNode = const_cast<CoefficientLookupTable::FilterParameter*>(nearest);
      continue;
    }
    CoefficientLookupTable::FilterParameter* added = mCurrentNode->AddSubParameter(type, value, mTable->GetOrder());
    if (!added) {
      // The node already holds a set (an earlier object stopped here): the rest of this object
      // has nowhere to go, and its coefficients are not stored.
      placed = false;
      continue;
    }
    mCurrentNode = added;
  }
  // A wrong number of levels is logged and does not stop the coefficients from being stored.
  if (level != mTable->GetParameterTypeCount()) {
    ZqPrintError("nestingLevel != paramaterTypeCount");
  }
  if (placed) {
    if (coefficients.HasKey("a")) {
      for (const ZqValue& a : coefficients.Get("a").GetValueList()) {
        mCurrentNode->AddACoefficient(static_cast<float>(a.GetDouble()));
      }
    }
    if (coefficients.HasKey("b")) {
      for (const ZqValue& b : coefficients.Get("b").GetValueList()) {
        mCurrentNode->AddBCoefficient(static_cast<float>(b.GetDouble()));
      }
    }
  }
  // Back to the starting node, or the next object would be filed beneath this one.
  mCurrentNode = start;
}

void FilterJsonParser::FilterFileParser::OnError(ZqJsonParser&, const std::string& message) {
  ZqPrintError("%s: %s", "void FilterJsonParser::FilterFileParser::OnError(ZqJsonParser &, const std::string &)",
               message.c_str());
}
