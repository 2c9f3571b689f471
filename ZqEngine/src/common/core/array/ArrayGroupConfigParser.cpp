#include <core/array/ArrayGroupConfigParser.h>

#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace {

constexpr int64_t kReadChunkBytes = 64 * 1024;

// The whole plaintext, read in chunks so that a damaged length header costs no more memory than
// the bytes that are really there before the stream fails.
std::string ReadAll(ZqInputStream& stream) {
  const int64_t length = std::max<int64_t>(0, stream.Length());
  std::string text;
  for (int64_t done = 0; done < length;) {
    const int64_t chunk = std::min(kReadChunkBytes, length - done);
    text.resize(static_cast<size_t>(done + chunk));
    stream.Read(text.data() + done, chunk);
    done += chunk;
  }
  return text;
}

int32_t ClampedCount(size_t count) {
  return static_cast<int32_t>(std::min<size_t>(count, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

bool cmpByStringAndOmnifirst::operator()(const std::string& left, const std::string& right) const {
  // The digit zero sorts below the digits and letters that other layout names start with.
  auto key = [](const std::string& name) { return name == "omni" ? std::string("0mni") : name; };
  const std::string a = key(left);
  const std::string b = key(right);
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

ArrayGroupConfigParser::ArrayGroupConfigParser(LegacyArrayGroupMap& layouts, int arrayCount,
                                               std::vector<std::string> defaultSerialNumbers)
    : mArrayCount(arrayCount), mLayouts(layouts), mDefaultSerialNumbers(std::move(defaultSerialNumbers)) {}

LegacyArrayGroupMap ArrayGroupConfigParser::ParseArrayGroupFile(const ZqVirtualFolder& store,
                                                                const std::string& relativePath, size_t arrayCount,
                                                                std::vector<std::string> defaultSerialNumbers) {
  // Opening and deciphering fail as the stream does; only the plaintext is the parser's concern.
  const std::string text = ReadAll(*store.OpenFile(relativePath));
  return ParseArrayGroupText(text, arrayCount, std::move(defaultSerialNumbers));
}

LegacyArrayGroupMap ArrayGroupConfigParser::ParseArrayGroupText(const std::string& jsonText, size_t arrayCount,
                                                                std::vector<std::string> defaultSerialNumbers) {
  LegacyArrayGroupMap layouts;
  ArrayGroupConfigParser parser(layouts, ClampedCount(arrayCount), std::move(defaultSerialNumbers));
  try {
    ZqJsonParser::Parse(parser, ZqBufferIoStream::Open(jsonText), -1);
  } catch (const std::exception& error) {
    // Errors raised while the parser builds an entry (a repeated key) leave Parse instead of
    // reaching OnError; they are faults of the file all the same.
    ZqPrintError("ArrayGroupConfigParser Error: %s", error.what());
  }
  return layouts;
}

void ArrayGroupConfigParser::OnMapKey(ZqJsonParser&, const std::string& key) { mLastKey = key; }

void ArrayGroupConfigParser::OnMapStart(ZqJsonParser& parser) {
  // Keys inside a collected object do not come here, so every entry of the array is collected.
  if (mLastKey == "arraygroups") {
    parser.GetAsZqValue();
  }
}

void ArrayGroupConfigParser::OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) {
  const ZqKeyValueList& entry = value->GetKeyValueList();
  if (static_cast<int64_t>(entry.Get("arrayCount").GetInt()) > static_cast<int64_t>(mArrayCount)) {
    return;
  }
  const std::string name = entry.Get("arrayGroupLegacyLayout").GetString();
  mLayouts[name] = std::make_shared<const ArrayGroup>(entry, mDefaultSerialNumbers);
}

void ArrayGroupConfigParser::OnError(ZqJsonParser&, std::string message) {
  ZqPrintError("ArrayGroupConfigParser Error: %s", message.c_str());
}
