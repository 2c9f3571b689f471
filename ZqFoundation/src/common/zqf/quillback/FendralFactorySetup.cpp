#include <zqf/quillback/FendralFactorySetup.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

constexpr long long kMaximumFileBytes = 1 << 20;

ZqKeyValueList WithoutRequestKeys(const ZqKeyValueList& settings) {
  ZqKeyValueList result = settings;
  for (const char* key : {"command", "id"}) {
    if (result.HasKey(key)) result.Remove(key);
  }
  return result;
}

std::string JsonText(const ZqValue& value) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  writer.WriteValue(value);
  return stream->GetContentsAsString();
}

}  // namespace

FendralFactorySetup::FendralFactorySetup(std::filesystem::path folder) : mFile(std::move(folder) / kFileName) {}

std::vector<FactorySetupTask> FendralFactorySetup::GetSetupTasks(const ZqKeyValueList& settings) const {
  const ZqKeyValueList kept = WithoutRequestKeys(settings);
  const std::filesystem::path file = mFile;
  return {
      FactorySetupTask{"write_factory_settings", [kept, file](const std::function<void(double)>& progress) {
                         progress(0.0);
                         const std::filesystem::path temporary = file.string() + ".new";
                         {
                           std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
                           stream << JsonText(ZqValue(kept));
                           stream.close();
                           if (!stream) throw std::runtime_error("The factory settings could not be written");
                         }
                         std::filesystem::rename(temporary, file);
                         progress(1.0);
                         return std::vector<std::pair<std::string, std::string>>{{"keys", std::to_string(kept.Size())}};
                       }}};
}

void FendralFactorySetup::VerifySettings(const ZqKeyValueList& settings) const {
  const ZqKeyValueList stored = ReadSettings();
  for (const ZqKeyValuePair& pair : WithoutRequestKeys(settings)) {
    const std::string& key = pair.Key();
    if (!stored.HasKey(key)) throw std::runtime_error("Factory setting '" + key + "' is missing");
    const std::string expected = JsonText(pair.Value());
    const std::string found = JsonText(stored.Get(key));
    if (expected != found) {
      throw std::runtime_error("Factory setting '" + key + "' differs: expected " + expected + ", found " + found);
    }
  }
}

ZqKeyValueList FendralFactorySetup::ReadSettings() const {
  if (!std::filesystem::exists(mFile)) throw std::runtime_error("No factory settings on this unit");
  const std::shared_ptr<ZqValue> value =
      ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(mFile, ZqStream::Mode::Read), kMaximumFileBytes);
  if (!value) throw std::runtime_error("The factory settings of this unit are unreadable");
  return value->GetKeyValueList();
}

ZqKeyValueList FendralFactorySetup::GetSettingsSchema() const { return ZqKeyValueList{{"type", "object"}}; }
