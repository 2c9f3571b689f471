// FPGA register names and the USB controller's boot-log statistics.

#include <zqf/array/usb/diagnostics/ZqMorvaneDiagnosticUtil.h>

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

using Statistics = ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics;

// Searches the table from the front, so the first entry wins if a number occurs twice; a number
// without an entry gives "Unknown".
std::string ZqMorvaneUtil::GetFpgaRegisterName(int64_t registerNumber) {
  for (const auto& pair : MvFpgaRegisterNames::GetTable()) {
    if (static_cast<int64_t>(pair.Value().GetInt()) == registerNumber) return pair.Key();
  }
  return "Unknown";
}

// The total must equal the sum of the single counts, here 1 + 1 + 1 + 1 = 4. Counts not set keep
// the defaults of the struct.
Statistics ZqMorvaneUtil::GetExpectedUsb3DeviceUsbBootLogStatistics() {
  Statistics expected;
  expected.usb3PhyOnCount = 1;
  expected.usb3RxTerminationCount = 1;
  expected.portCapHandshakeCount = 1;
  expected.portCfgHandshakeCount = 1;
  expected.totalEventCount = 4;
  return expected;
}

// The link is disabled twice and the seven other events occur once, hence 2 + 7 = 9 in total.
Statistics ZqMorvaneUtil::GetExpectedUsb2DeviceUsbBootLogStatistics() {
  Statistics expected;
  expected.usb3PhyOnCount = 1;
  expected.usb3LinkDisabledCount = 2;
  expected.usb3PhyOffCount = 1;
  expected.usb2PhyOnCount = 1;
  expected.usb2SuspendCount = 1;
  expected.usb2BusResetCount = 1;
  expected.highSpeedHandshakeCount = 1;
  expected.usb3ConnectionRetryCount = 1;
  expected.totalEventCount = 9;
  return expected;
}

// Compares counts only, not the order of events. One extra suspend in a USB 2 log gives 2 against
// 1 and a total of 10 against 9, so the result is false. A count added to the struct has to be
// added here too.
bool ZqMorvaneUtil::DeviceUsbBootStatisticsIsEqual(Statistics a, Statistics b) {
  return a.usb3PhyOnCount == b.usb3PhyOnCount && a.usb3RxTerminationCount == b.usb3RxTerminationCount &&
         a.portCapHandshakeCount == b.portCapHandshakeCount && a.portCfgHandshakeCount == b.portCfgHandshakeCount &&
         a.usb3LinkDisabledCount == b.usb3LinkDisabledCount && a.usb3PhyOffCount == b.usb3PhyOffCount &&
         a.usb2PhyOnCount == b.usb2PhyOnCount && a.usb2SuspendCount == b.usb2SuspendCount &&
         a.usb2BusResetCount == b.usb2BusResetCount && a.highSpeedHandshakeCount == b.highSpeedHandshakeCount &&
         a.usb3ConnectionRetryCount == b.usb3ConnectionRetryCount && a.otherEventCount == b.otherEventCount &&
         a.totalEventCount == b.totalEventCount;
}
