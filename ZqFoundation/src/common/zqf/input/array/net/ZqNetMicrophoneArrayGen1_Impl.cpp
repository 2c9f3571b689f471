#include <zqf/input/array/net/ZqNetMicrophoneArrayGen1_Impl.h>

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

ZqNetMicrophoneArrayGen1_Impl::ZqNetMicrophoneArrayGen1_Impl(const ZqNetworkArrayInformation& information)
    : ZqNetArrayFlashRecord(Gen1Settings(information)) {}

ZqArrayFlashIOStream::CreateBlockFunction ZqNetMicrophoneArrayGen1_Impl::CreateBlockCallback(
    std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> record) {
  return [record] { return record->CreateDataBlockForFlashWritingOperations(true); };
}

ZqArrayFlashIOStream::ReadBlockFunction ZqNetMicrophoneArrayGen1_Impl::ReadBlockCallback(
    std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> record) {
  return [record](int retries, int sector, int block) { return record->ReadFlashWithRetry(retries, sector, block, true); };
}

ZqArrayFlashIOStream::EraseSectorFunction ZqNetMicrophoneArrayGen1_Impl::EraseSectorCallback(
    std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> record) {
  return [record](int retries, int sector) { record->EraseFlashWithRetry(retries, sector); };
}

ZqArrayFlashIOStream::WriteBlockFunction ZqNetMicrophoneArrayGen1_Impl::WriteBlockCallback(
    std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> record) {
  return [record](int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
    record->WriteFlashWithRetry(retries, sector, block, std::move(data), true);
  };
}
