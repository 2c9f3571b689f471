// Feeds arbitrary bytes to the gpsd client's line framing as gpsd's stream, cut into chunks of
// the sizes the first byte picks and, as the second byte says, repeated up to four times so that
// lines beyond the 64 KiB limit occur. After each chunk every whole line is taken and handed on
// as the client does: parsed as JSON and given to both receiver drivers. The lines must be
// exactly the text between the "\r\n" of the stream, in order, none longer than the limit, and
// the framing must stop (overflow) at the first longer one and hold no more than the limit.
#include <zqf/geopos/ZqGnssPacketGen1.h>
#include <zqf/gpsd/ZqGpsdDriver.h>
#include <zqf/gpsd/ZqGpsdLineFramer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMax = ZqGpsdLineFramer::kMaxLineBytes;

void HandOn(std::string_view line) {
  ZqKeyValueList report;
  try {
    const std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(
        ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(line.data(), line.size())), 0);
    report = value->GetKeyValueList();
  } catch (const std::exception&) {
    return;
  }
  ZqGpsdMTK3301Driver mtk;
  ZqGpsdUbloxF9PDriver ublox;
  if (mtk.ParseGpsdJsonMessage(report).size() > 1) __builtin_trap();
  if (ublox.ParseGpsdJsonMessage(report).size() > 2) __builtin_trap();
}

// The lines of the whole stream up to the first one that is too long, and whether there is one.
std::vector<std::string> ExpectedLines(const std::string& stream, bool& overflow) {
  std::vector<std::string> lines;
  overflow = false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = stream.find("\r\n", begin);
    std::size_t open = (end == std::string::npos ? stream.size() : end) - begin;
    if (end == std::string::npos && open > 0 && stream.back() == '\r') --open;
    if (open > kMax) {
      overflow = true;
      return lines;
    }
    if (end == std::string::npos) return lines;
    lines.push_back(stream.substr(begin, end - begin));
    begin = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t chunkSeed = data[0];
  const int repeats = 1 + (data[1] & 3);
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string stream;
  for (int i = 0; i < repeats; ++i) stream += body;

  ZqGpsdLineFramer framer;
  std::vector<std::string> lines;
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < stream.size()) {
    // Chunk sizes from 1 byte to 4 KiB, the socket's read size.
    const std::size_t chunk = std::min<std::size_t>(stream.size() - at, 1 + ((chunkSeed * 131 + step * 977) % 4096));
    ++step;
    framer.Append(stream.data() + at, chunk);
    at += chunk;
    while (const auto line = framer.NextLine()) {
      if (line->size() > kMax || line->find("\r\n") != std::string_view::npos) __builtin_trap();
      lines.emplace_back(*line);
      HandOn(*line);
    }
    if (framer.Held() > kMax + 1) __builtin_trap();
    if (framer.Overflowed() && framer.Held() != 0) __builtin_trap();
  }

  bool overflow = false;
  if (lines != ExpectedLines(stream, overflow)) __builtin_trap();
  if (framer.Overflowed() != overflow) __builtin_trap();
  return 0;
}
