#include <zqf/quillback/FendralFactorySetup.h>

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/QuillApiTypes.h>
#include <zqf/text/ZqBase64.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr long long kMaximumFileBytes = 1 << 20;
constexpr const char* kDefaultData = "defaultData";
constexpr const char* kFactoryData = "factoryData";
constexpr const char* kMinimumFirmware = "minimumFirmwareVersion";
constexpr const char* kProductionRelease = "productionRelease";
constexpr const char* kNoCard = "No main controller card is connected";

using FactoryApi = FendralHardwareController::FactoryApi;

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

[[noreturn]] void Refuse(const char* key, const std::string& what) {
  throw std::runtime_error(std::string("Factory setting '") + key + "' " + what);
}

// A "<major>.<minor>" text (a card's small version: no build number).
ZqVersion SmallVersionOf(const char* key, const ZqValue& value) {
  if (value.GetValueType() != ZqValue::ZqValueType::String) Refuse(key, "is no version text");
  const std::string text = value.GetString();
  int major = -1;
  int minor = -1;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &rest) != 2 || major < 0 || major > 255 || minor < 0 ||
      minor > 255) {
    Refuse(key, "is no version \"<major>.<minor>\" of 0 to 255 each: \"" + text + "\"");
  }
  return ZqVersion(major, minor, 0, "");
}

std::string SmallVersionText(const ZqVersion& version) {
  return std::to_string(version.GetMajor()) + "." + std::to_string(version.GetMinor());
}

QuillApiType::CardId CardIdOf(const char* key, const ZqValue& value) {
  if (value.GetValueType() != ZqValue::ZqValueType::Number) Refuse(key, "holds a card id that is no number");
  const long long id = value.GetInt();
  if (id < 0 || !QuillApiType::CardId::IsValid(static_cast<unsigned>(id))) {
    Refuse(key, "holds a card id of no card: " + std::to_string(id));
  }
  return QuillApiType::CardId(static_cast<unsigned>(id));
}

const ZqValueList& ListOf(const char* key, const ZqValue& value) {
  if (value.GetValueType() != ZqValue::ZqValueType::ValueList) Refuse(key, "is no list");
  return value.GetValueList();
}

// The card's settings of the settings, read and checked.
struct CardSettings {
  std::optional<std::vector<QuillApiType::CardId>> defaultData;
  std::optional<QuillApiType::FactoryData> factoryData;
  std::optional<ZqVersion> minimumFirmware;
  std::optional<bool> productionRelease;

  bool Any() const { return defaultData || factoryData || minimumFirmware || productionRelease; }
};

QuillApiType::FactoryData FactoryDataOf(const ZqValue& value) {
  QuillApiType::FactoryData data;
  for (const ZqValue& item : ListOf(kFactoryData, value)) {
    if (item.GetValueType() != ZqValue::ZqValueType::KeyValueList) Refuse(kFactoryData, "holds an entry of no card");
    const ZqKeyValueList& entry = item.GetKeyValueList();
    for (const char* part : {"cardId", "version", "data"}) {
      if (!entry.HasKey(part)) Refuse(kFactoryData, std::string("holds an entry without \"") + part + "\"");
    }
    if (entry.Get("data").GetValueType() != ZqValue::ZqValueType::String) {
      Refuse(kFactoryData, "holds data that is no Base64 text");
    }
    std::unique_ptr<ZqDataBlock> bytes;
    try {
      bytes = ZqBase64::DecodeToDataBlock(entry.Get("data").GetString());
    } catch (const std::exception& error) {
      Refuse(kFactoryData, std::string("holds data that is no Base64 text: ") + error.what());
    }
    const auto* begin = static_cast<const uint8_t*>(bytes->Data());
    data.entries.push_back({CardIdOf(kFactoryData, entry.Get("cardId")),
                            SmallVersionOf(kFactoryData, entry.Get("version")),
                            std::vector<uint8_t>(begin, begin + bytes->Size())});
  }
  return data;
}

CardSettings CardSettingsOf(const ZqKeyValueList& settings) {
  CardSettings card;
  if (settings.HasKey(kDefaultData)) {
    std::vector<QuillApiType::CardId> cards;
    for (const ZqValue& id : ListOf(kDefaultData, settings.Get(kDefaultData)))
      cards.push_back(CardIdOf(kDefaultData, id));
    card.defaultData = std::move(cards);
  }
  if (settings.HasKey(kFactoryData)) card.factoryData = FactoryDataOf(settings.Get(kFactoryData));
  if (settings.HasKey(kMinimumFirmware))
    card.minimumFirmware = SmallVersionOf(kMinimumFirmware, settings.Get(kMinimumFirmware));
  if (settings.HasKey(kProductionRelease)) {
    if (settings.Get(kProductionRelease).GetValueType() != ZqValue::ZqValueType::Boolean) {
      Refuse(kProductionRelease, "is no boolean");
    }
    card.productionRelease = settings.Get(kProductionRelease).GetBoolean();
  }
  return card;
}

// The card's factory data in the settings' form.
ZqValue FactoryDataValue(const QuillApiType::FactoryData& data) {
  ZqValueList entries;
  for (const QuillApiType::FactoryDataCardEntry& entry : data.entries) {
    entries.push_back(ZqValue(ZqKeyValueList{{"cardId", static_cast<long long>(entry.id.GetValue())},
                                             {"version", SmallVersionText(entry.version)},
                                             {"data", ZqBase64::Encode(entry.data.data(), entry.data.size())}}));
  }
  return ZqValue(std::move(entries));
}

ZqKeyValueList ReadFile(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) throw std::runtime_error("No factory settings on this unit");
  const std::shared_ptr<ZqValue> value =
      ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(file, ZqStream::Mode::Read), kMaximumFileBytes);
  if (!value) throw std::runtime_error("The factory settings of this unit are unreadable");
  return value->GetKeyValueList();
}

void RequireSame(const std::string& key, const ZqValue& expected, const ZqKeyValueList& stored) {
  if (!stored.HasKey(key)) throw std::runtime_error("Factory setting '" + key + "' is missing");
  const std::string want = JsonText(expected);
  const std::string found = JsonText(stored.Get(key));
  if (want != found) {
    throw std::runtime_error("Factory setting '" + key + "' differs: expected " + want + ", found " + found);
  }
}

}  // namespace

FendralFactorySetup::FendralFactorySetup(std::filesystem::path folder, HardwareAccess hardware)
    : mFile(std::move(folder) / kFileName), mHardware(std::move(hardware)) {}

std::shared_ptr<FendralHardwareController> FendralFactorySetup::ConnectedCard() const {
  std::shared_ptr<FendralHardwareController> hardware = mHardware ? mHardware() : nullptr;
  if (!hardware || !ZqMainControllerCardPresent()) return nullptr;
  return hardware;
}

std::vector<FactorySetupTask> FendralFactorySetup::GetSetupTasks(const ZqKeyValueList& settings) const {
  const ZqKeyValueList kept = WithoutRequestKeys(settings);
  const CardSettings card = CardSettingsOf(kept);
  const std::filesystem::path file = mFile;
  // Each card step takes the factory operations anew: which form they take depends on whether
  // the live connection is still up, which the first write ends.
  const auto onCard = [this](const std::function<void(const FactoryApi&)>& step) {
    const std::shared_ptr<FendralHardwareController> hardware = ConnectedCard();
    if (!hardware) throw std::runtime_error(kNoCard);
    const std::optional<FactoryApi> api = hardware->GetFactoryApi();
    if (!api) throw std::runtime_error(kNoCard);
    step(*api);
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const auto task = [onCard](std::string name, std::function<Pairs(const FactoryApi&)> step) {
    return FactorySetupTask{std::move(name), [onCard, step](const std::function<void(double)>& progress) {
                              progress(0.0);
                              Pairs pairs;
                              onCard([&](const FactoryApi& api) { pairs = step(api); });
                              progress(1.0);
                              return pairs;
                            }};
  };
  std::vector<FactorySetupTask> tasks;
  if (card.Any()) {
    tasks.push_back(task("show_setup_in_progress", [](const FactoryApi& api) {
      api.DisplayInstruction(FactoryApi::setupInProgressInstruction);
      return Pairs{};
    }));
  }
  if (card.defaultData) {
    tasks.push_back(task("write_default_data", [cards = *card.defaultData](const FactoryApi& api) {
      api.WriteDefaultData(cards);
      return Pairs{{"cards", std::to_string(cards.size())}};
    }));
  }
  if (card.factoryData) {
    tasks.push_back(task("write_factory_data", [data = *card.factoryData](const FactoryApi& api) {
      api.WriteFactoryData(data);
      return Pairs{{"cards", std::to_string(data.entries.size())}};
    }));
  }
  if (card.minimumFirmware) {
    tasks.push_back(task("write_minimum_firmware_version", [version = *card.minimumFirmware](const FactoryApi& api) {
      api.WriteMinimumFirmwareVersion(version);
      return Pairs{{"version", SmallVersionText(version)}};
    }));
  }
  if (card.productionRelease) {
    tasks.push_back(task("write_production_release_flag", [flag = *card.productionRelease](const FactoryApi& api) {
      api.WriteProductionReleaseFlag(flag);
      return Pairs{{"flag", flag ? "true" : "false"}};
    }));
  }
  tasks.push_back(FactorySetupTask{"write_factory_settings", [kept, file](const std::function<void(double)>& progress) {
                                     progress(0.0);
                                     const std::filesystem::path temporary = file.string() + ".new";
                                     {
                                       ZqOfstream stream(temporary, std::ios::binary | std::ios::trunc);
                                       stream << JsonText(ZqValue(kept));
                                       stream.close();
                                       if (!stream)
                                         throw std::runtime_error("The factory settings could not be written");
                                     }
                                     std::filesystem::rename(temporary, file);
                                     progress(1.0);
                                     return Pairs{{"keys", std::to_string(kept.Size())}};
                                   }});
  if (card.Any()) {
    tasks.push_back(task("show_setup_done", [](const FactoryApi& api) {
      api.DisplayInstruction(FactoryApi::setupDoneInstruction);
      return Pairs{};
    }));
  }
  return tasks;
}

void FendralFactorySetup::VerifySettings(const ZqKeyValueList& settings) const {
  const ZqKeyValueList stored = ReadFile(mFile);
  const ZqKeyValueList wanted = WithoutRequestKeys(settings);
  const std::shared_ptr<FendralHardwareController> hardware = ConnectedCard();
  for (const ZqKeyValuePair& pair : wanted) {
    const std::string& key = pair.Key();
    if (key != kFactoryData || !hardware) {
      RequireSame(key, pair.Value(), stored);
      continue;
    }
    // Each entry asked for must be among the card's.
    const QuillApiType::FactoryData expected = FactoryDataOf(pair.Value());
    const std::optional<FactoryApi> api = hardware->GetFactoryApi();
    const QuillApiType::FactoryData found = api ? api->ReadFactoryData() : QuillApiType::FactoryData{};
    for (const QuillApiType::FactoryDataCardEntry& entry : expected.entries) {
      const bool held = std::any_of(found.entries.begin(), found.entries.end(), [&](const auto& on) {
        return on.id == entry.id && SmallVersionText(on.version) == SmallVersionText(entry.version) &&
               on.data == entry.data;
      });
      if (!held) {
        throw std::runtime_error(std::string("Factory setting '") + kFactoryData + "' differs: expected " +
                                 JsonText(FactoryDataValue(QuillApiType::FactoryData{{entry}})) +
                                 " on the card, found " + JsonText(FactoryDataValue(found)));
      }
    }
  }
}

ZqKeyValueList FendralFactorySetup::ReadSettings() const {
  ZqKeyValueList settings = ReadFile(mFile);
  if (const std::shared_ptr<FendralHardwareController> hardware = ConnectedCard()) {
    if (const std::optional<FactoryApi> api = hardware->GetFactoryApi()) {
      settings.AddOrOverwrite({kFactoryData, FactoryDataValue(api->ReadFactoryData())});
    }
  }
  return settings;
}

ZqKeyValueList FendralFactorySetup::GetSettingsSchema() const {
  const ZqKeyValueList integer{{"type", "integer"}};
  const ZqKeyValueList text{{"type", "string"}};
  ZqValueList required;
  for (const char* key : {"cardId", "version", "data"}) required.push_back(ZqValue(key));
  const ZqKeyValueList entry{{"type", "object"},
                             {"properties", ZqKeyValueList{{"cardId", integer}, {"version", text}, {"data", text}}},
                             {"required", ZqValue(std::move(required))}};
  return ZqKeyValueList{
      {"type", "object"},
      {"properties", ZqKeyValueList{{kDefaultData, ZqKeyValueList{{"type", "array"}, {"items", integer}}},
                                    {kFactoryData, ZqKeyValueList{{"type", "array"}, {"items", entry}}},
                                    {kMinimumFirmware, text},
                                    {kProductionRelease, ZqKeyValueList{{"type", "boolean"}}}}}};
}
