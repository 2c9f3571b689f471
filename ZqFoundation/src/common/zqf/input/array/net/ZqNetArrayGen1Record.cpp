#include <zqf/input/array/net/ZqNetArrayGen1Record.h>

#include <zqf/input/array/net/ZqNetArrayAddresses.h>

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

ZqArrayFlashIOStream::CreateBlockFunction ZqNetArrayGen1Record::CreateBlockCallback(
    std::shared_ptr<ZqNetArrayGen1Record> record) {
  return [record] { return record->CreateDataBlockForFlashWritingOperations(true); };
}

ZqArrayFlashIOStream::ReadBlockFunction ZqNetArrayGen1Record::ReadBlockCallback(
    std::shared_ptr<ZqNetArrayGen1Record> record) {
  return [record](int retries, int sector, int block) { return record->ReadFlashWithRetry(retries, sector, block, true); };
}

ZqArrayFlashIOStream::EraseSectorFunction ZqNetArrayGen1Record::EraseSectorCallback(
    std::shared_ptr<ZqNetArrayGen1Record> record) {
  return [record](int retries, int sector) { record->EraseFlashWithRetry(retries, sector); };
}

ZqArrayFlashIOStream::WriteBlockFunction ZqNetArrayGen1Record::WriteBlockCallback(
    std::shared_ptr<ZqNetArrayGen1Record> record) {
  return [record](int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
    record->WriteFlashWithRetry(retries, sector, block, std::move(data), true);
  };
}
