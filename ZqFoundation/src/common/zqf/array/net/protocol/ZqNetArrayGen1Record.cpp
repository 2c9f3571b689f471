#include <zqf/array/net/protocol/ZqNetArrayGen1Record.h>

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>

namespace {

ZqArrayFlashExchangeSettings Gen1Settings(const ZqNetworkArrayInformation& information) {
  ZqArrayFlashExchangeSettings settings;
  settings.requestName = "ZQLg";
  settings.destination = "10.0.0.255";
  settings.arrayAddress = information.address;
  settings.hostOctet = GetHostOctetOnNetwork("10.0.0.0", "255.255.255.0");
  settings.blockSize = information.flashPageLength;
  settings.blocksPerSector = information.flashPagesPerSector;
  settings.sectorCount = information.flashSectorCount;
  return settings;
}

}  // namespace

ZqNetArrayGen1Record::ZqNetArrayGen1Record(const ZqNetworkArrayInformation& information)
    : ZqNetArrayFlashRecord(Gen1Settings(information)) {}
