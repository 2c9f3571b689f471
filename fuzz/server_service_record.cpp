// Feeds arbitrary bytes to a recording server's service record twice: once as its whole TXT
// record, once as the text of its "devdesc" entry (cut to the 247 bytes an entry leaves). The
// TXT reading fails only with standard exceptions; so does the service state, and when it takes
// the record its description is the "devdesc" list's three texts and its addresses are built.
// Every list read back is encoded again as TXT entries, which then read back with the same keys
// (a record of one empty entry reads as no record at all).
#include <core/serverclient/connection/ZqServiceState.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <exception>
#include <string>

namespace {

void Check(const ZqNetService& record) {
  ZqKeyValueList txt;
  try {
    txt = ParseTxtRecord(record);
  } catch (const std::exception&) {
    return;
  }
  try {
    const ZqServiceState state(record);
    const auto description = state.GetDescription();
    const ZqKeyValueList& devdesc = txt.Get("devdesc").GetKeyValueList();
    if (devdesc.Get("Devicename").GetString() != description->deviceName) __builtin_trap();
    if (state.GetDownloadURL("/a").find("/recording-files/a") == std::string::npos) __builtin_trap();
    if (state.GetServerImageURL().empty()) __builtin_trap();
  } catch (const std::exception&) {
  }
  ZqNetService copy = record;
  try {
    copy.SetTxtRecordEntries(copy.EncodeTxtRecord(txt));
  } catch (const std::exception&) {
    return;  // an entry grew beyond 255 bytes
  }
  // A record of one empty entry reads as no record.
  if (!copy.txtRecord || copy.txtRecord->Size() <= 1) return;
  const ZqKeyValueList again = ParseTxtRecord(copy);
  if (again.Size() != txt.Size()) __builtin_trap();
  for (const auto& [key, value] : txt) {
    if (!again.HasKey(key)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = ZqHeapDataBlock::CreateByCopyingData(data, size);
  Check(ZqNetService("server", "_zqstorage._tcp", "", "local.", "server.local.", 8080, bytes));
  std::string entry = "devdesc=" + std::string(reinterpret_cast<const char*>(data), size < 247 ? size : 247);
  entry.insert(entry.begin(), static_cast<char>(entry.size()));
  Check(ZqNetService("server", "_zqstorage._tcp", "", "local.", "server.local.", 8080,
                     ZqHeapDataBlock::CreateFromString(entry)));
  return 0;
}
