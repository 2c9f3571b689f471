// Feeds arbitrary JSON to the source browser as the replies and updates of a recording server
// (its relayed sources and arrays, its configuration pages, its hash states and time ranges),
// without a session or a server: whatever the shape, nothing may crash.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<ZqValue> value;
  try {
    value = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(data, size)), -1);
  } catch (const std::exception&) {
    return 0;
  }
  if (value->GetValueType() != ZqValue::ZqValueType::KeyValueList) return 0;
  const ZqKeyValueList& reply = value->GetKeyValueList();
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  browser->setErrorDisplay([](const std::string&, const std::string&) {});
  browser->loadRemoteSourcesCallback(reply);
  browser->loadRemoteArraysCallback(reply);
  browser->remoteSourcesUpdated(reply);
  browser->remoteArraysUpdated(reply);
  browser->pageCategoriesReceived(reply, "");
  ZQLSourceBrowserViewController::hashLinesFromReply(reply);
  ZQLSourceBrowserViewController::relayRangeFromReply(reply, ZqTimestamp(0), ZqTimestamp(1));
  return 0;
}
