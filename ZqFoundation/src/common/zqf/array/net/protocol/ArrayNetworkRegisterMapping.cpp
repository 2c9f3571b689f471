#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>

#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqDefaultJsonContentHandler.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

std::string RegisterMapPath(const std::string& type, int major, int minor, int build) {
  return std::string(ArrayNetworkRegisterMapping::kFolder) + "registerMap-" + type + "-" + std::to_string(major) + "-" +
         std::to_string(minor) + "-" + std::to_string(build) + ".json";
}

unsigned char LowByte(const ZqValue& value) { return static_cast<unsigned char>(value.GetInt() & 0xFF); }

std::map<std::string, unsigned char> NamedValues(const ZqKeyValueList& values) {
  std::map<std::string, unsigned char> result;
  for (const auto& pair : values) {
    result[pair.Key()] = LowByte(pair.Value());
  }
  return result;
}

// Adds the "subfields" of an entry to a register or flash field.
template <typename Owner>
void AddSubFields(Owner& owner, const std::string& ownerName, const ZqKeyValueList& subFields) {
  for (const auto& pair : subFields) {
    const ZqKeyValueList& subField = pair.Value().GetKeyValueList();
    const ZqValueList& offsets = subField.Get("bitoffsets").GetValueList();
    if (offsets.Size() == 0) {
      throw std::runtime_error("Sub-field " + pair.Key() + " of " + ownerName + " has no bit offsets");
    }
    const long long bitStartOffset = offsets[offsets.Size() - 1].GetInt();
    std::map<std::string, unsigned char> values;
    if (subField.HasKey("values")) {
      values = NamedValues(subField.Get("values").GetKeyValueList());
    }
    owner.SetBitfieldsValue(pair.Key(), bitStartOffset, subField.Get("size").GetInt(), values);
  }
}

// The common part of both map parsers: waits for the member "map", then gathers every object
// that begins into one value, delivered with the member name that holds it.
class NetworkMapParser : public ZqDefaultJsonContentHandler {
 public:
  NetworkMapParser(ArrayNetworkRegisterMapping& mapping, std::string path)
      : mMapping(mapping), mPath(std::move(path)) {}

  void OnMapKey(ZqJsonParser&, const std::string& key) override { mMemberName = key; }
  void OnMapStart(ZqJsonParser& parser) override {
    if (mWaitingForMap) {
      if (mMemberName == "map") mWaitingForMap = false;
      return;
    }
    parser.GetAsZqValue();
  }
  void OnError(ZqJsonParser&, std::string message) override { mMapping.ReportParseError(message, mPath); }

 protected:
  ArrayNetworkRegisterMapping& mMapping;
  std::string mPath;
  std::string mMemberName;
  bool mWaitingForMap = true;
};

class NetworkRegisterMapParser : public NetworkMapParser {
 public:
  using NetworkMapParser::NetworkMapParser;

  void OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) override {
    const std::string& name = mMemberName;
    if (name == "pages") return;
    const ZqKeyValueList& entry = value->GetKeyValueList();
    if (entry.Get("state").GetString() != "Active") return;
    long long byteOffset = -1;
    if (entry.HasKey("byteoffsets")) {
      for (const auto& offset : entry.Get("byteoffsets").GetValueList()) {
        const long long number = offset.GetInt();
        byteOffset = byteOffset == -1 ? number : std::min(byteOffset, number);
      }
    }
    auto entryRegister = std::make_shared<ArrayNetworkRegister>(
        name, entry.Get("accesstype").GetString(), entry.Get("page").GetInt(), byteOffset, entry.Get("size").GetInt());
    if (entry.HasKey("values")) {
      for (const auto& [valueName, number] : NamedValues(entry.Get("values").GetKeyValueList())) {
        entryRegister->SetRegisterValue(valueName, number);
      }
    } else if (entry.HasKey("subfields")) {
      AddSubFields(*entryRegister, name, entry.Get("subfields").GetKeyValueList());
    }
    mMapping.AddRegister(std::move(entryRegister), name);
  }
};

class NetworkFlashMapParser : public NetworkMapParser {
 public:
  using NetworkMapParser::NetworkMapParser;

  void OnInteger(ZqJsonParser&, int64_t value) override {
    if (mMemberName == "sector") mSectorIndex = value;
  }

  void OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) override {
    const std::string& name = mMemberName;
    const ZqKeyValueList& entry = value->GetKeyValueList();
    const auto byteOrder =
        entry.Get("endian").GetString() == "little" ? ArrayNetworkFlashField::Little : ArrayNetworkFlashField::Big;
    auto field = std::make_shared<ArrayNetworkFlashField>(name, mSectorIndex, entry.Get("blockIndex").GetInt(),
                                                          entry.Get("startAddress").GetInt(),
                                                          entry.Get("size").GetInt(), byteOrder);
    if (entry.HasKey("subfields")) {
      AddSubFields(*field, name, entry.Get("subfields").GetKeyValueList());
    }
    mMapping.AddFlashField(std::move(field), name);
  }

 private:
  long long mSectorIndex = -1;
};

}  // namespace

ArrayNetworkRegisterMapping::ArrayNetworkRegisterMapping() = default;

ArrayNetworkRegisterMapping::ArrayNetworkRegisterMapping(std::shared_ptr<const ZqArrayStoredFiles> files)
    : mFiles(std::move(files)) {}

ArrayNetworkRegisterMapping::~ArrayNetworkRegisterMapping() = default;

void ArrayNetworkRegisterMapping::ClearMaps() {
  mRegisters.clear();
  mFlashFields.clear();
  mLoaded = false;
}

std::string ArrayNetworkRegisterMapping::FindFileFrom(const ZqArrayStoredFiles& files, std::string arrayType,
                                                      ZqVersion firmwareVersion) {
  ZqKeyValueList lookup;
  const std::string lookupPath = files.FindFile(std::string(kFolder) + "minimalregistermaplookup.json");
  if (!lookupPath.empty()) {
    try {
      const auto table = ZqJsonParser::ParseAsZqValue(files.OpenFile(lookupPath), 0);
      if (table->GetValueType() == ZqValue::ZqValueType::KeyValueList && table->GetKeyValueList().HasKey("map")) {
        lookup = table->GetKeyValueList().Get("map").GetKeyValueList();
      }
    } catch (const std::exception& e) {
      ZqPrintError("ArrayNetworkRegisterMapping::FindFileFrom lookup table not read: %s", e.what());
    }
  }
  const int major = firmwareVersion.GetMajor();
  int minor = firmwareVersion.GetMinor();
  int build = firmwareVersion.GetBuild();
  while (true) {
    if (build < 0) {
      if (minor <= 0) return std::string();
      --minor;
      build = 100;
    }
    const std::string direct = files.FindFile(RegisterMapPath(arrayType, major, minor, build));
    if (!direct.empty()) return direct;
    const std::string key =
        arrayType + "-" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    if (lookup.HasKey(key) && lookup.Get(key).GetValueType() == ZqValue::ZqValueType::String) {
      const std::string& target = lookup.Get(key).GetString();
      const auto dash = target.find('-');
      if (dash != std::string::npos && target.find('-', dash + 1) == std::string::npos) {
        try {
          const ZqVersion version(target.substr(dash + 1));
          const std::string other = files.FindFile(
              RegisterMapPath(target.substr(0, dash), version.GetMajor(), version.GetMinor(), version.GetBuild()));
          if (!other.empty()) return other;
        } catch (const std::exception& e) {
          ZqPrintWarning("ArrayNetworkRegisterMapping::FindFileFrom bad lookup entry %s: %s", key.c_str(), e.what());
        }
      }
    }
    --build;
  }
}

void ArrayNetworkRegisterMapping::LoadFile(const std::string& arrayType, const ZqVersion& firmwareVersion) {
  ClearMaps();
  const std::string versionText = firmwareVersion.ToString(ZqVersion::Full);
  const std::string path = mFiles ? FindFileFrom(*mFiles, arrayType, firmwareVersion) : std::string();
  if (path.empty()) {
    ZqPrintWarning("ArrayNetworkRegisterMapping::LoadFile file not found for type: %s and firmware: %s",
                   arrayType.c_str(), versionText.c_str());
    return;
  }
  mParseError = false;
  Parse(path, false);
  const std::string flashMap = mFiles->FindFile(std::string(kFolder) + "flashMap.json");
  if (!flashMap.empty()) {
    Parse(flashMap, true);
  }
  mLoaded = !mParseError;
  if (!mLoaded) {
    ZqPrintError("ArrayNetworkRegisterMapping::LoadFile parse error for type: %s and firmware: %s", arrayType.c_str(),
                 versionText.c_str());
  }
}

void ArrayNetworkRegisterMapping::Parse(const std::string& path, bool flashMap) {
  try {
    auto stream = mFiles->OpenFile(path);
    if (flashMap) {
      NetworkFlashMapParser parser(*this, path);
      ZqJsonParser::Parse(parser, stream, 0);
    } else {
      NetworkRegisterMapParser parser(*this, path);
      ZqJsonParser::Parse(parser, stream, 0);
    }
  } catch (const std::exception& e) {
    // A file that cannot be read, or a repeated key, which the parser lets through.
    ReportParseError(e.what(), path);
  }
}

void ArrayNetworkRegisterMapping::ReportParseError(const std::string& message, const std::string& path) {
  mParseError = true;
  ZqPrintError("ArrayNetworkRegisterMapping::ParseError error in parser %s, file: %s", message.c_str(), path.c_str());
}

void ArrayNetworkRegisterMapping::AddRegister(std::shared_ptr<ArrayNetworkRegister> entry, const std::string& name) {
  mRegisters[name] = std::move(entry);
}

void ArrayNetworkRegisterMapping::AddFlashField(std::shared_ptr<ArrayNetworkFlashField> entry,
                                                const std::string& name) {
  mFlashFields[name] = std::move(entry);
}

bool ArrayNetworkRegisterMapping::HasRegisterDescription(const std::string& name) const {
  return mRegisters.count(name) != 0;
}

bool ArrayNetworkRegisterMapping::HasFlashFieldDescription(const std::string& name) const {
  return mFlashFields.count(name) != 0;
}

namespace {
constexpr const char* kRegisterNotLoaded = "ArrayNetworkRegisterMapping::GetRegisterAddress registers not loaded";
constexpr const char* kRegisterNotFound =
    "ArrayNetworkRegisterMapping::GetRegisterAddress could not find register with name ";
constexpr const char* kBuildNotLoaded = "ArrayNetworkRegisterMapping::BuildRegisterValue registers not loaded";
constexpr const char* kBuildNotFound =
    "ArrayNetworkRegisterMapping::BuildRegisterValue could not find register with name ";
constexpr const char* kFlashNotLoaded = "ArrayNetworkRegisterMapping::GetFlashRegisterAddress registers not loaded";
constexpr const char* kFlashNotFound =
    "ArrayNetworkRegisterMapping::GetFlashRegisterAddress could not find register with name ";
}  // namespace

const ArrayNetworkRegister& ArrayNetworkRegisterMapping::RegisterFor(const std::string& name, const char* notLoaded,
                                                                     const char* notFound) const {
  if (!mLoaded) throw ArrayNetworkRegisterNotLoadedException(notLoaded);
  const auto found = mRegisters.find(name);
  if (found == mRegisters.end()) throw ArrayNetworkRegisterNotSupportedException(notFound + name);
  return *found->second;
}

const ArrayNetworkFlashField& ArrayNetworkRegisterMapping::FlashFieldFor(const std::string& name, const char* notLoaded,
                                                                         const char* notFound) const {
  if (!mLoaded) throw ArrayNetworkRegisterNotLoadedException(notLoaded);
  const auto found = mFlashFields.find(name);
  if (found == mFlashFields.end()) throw ArrayNetworkRegisterNotSupportedException(notFound + name);
  return *found->second;
}

ArrayNetworkRegisterDescription ArrayNetworkRegisterMapping::GetRegisterDescription(const std::string& name) const {
  return RegisterFor(name, kRegisterNotLoaded, kRegisterNotFound).GetDescription();
}

unsigned char ArrayNetworkRegisterMapping::BuildRegisterValue(const std::string& registerName,
                                                              const std::string& valueString) const {
  return RegisterFor(registerName, kBuildNotLoaded, kBuildNotFound).BuildRegisterValue(valueString);
}

unsigned char ArrayNetworkRegisterMapping::BuildRegisterValueFromFields(const std::string& registerName,
                                                                        const std::vector<std::string>& entries) const {
  return RegisterFor(registerName, kBuildNotLoaded, kBuildNotFound).BuildRegisterValue(entries);
}

ArrayNetworkFlashFieldDescription ArrayNetworkRegisterMapping::GetFlashFieldDescription(const std::string& name) const {
  return FlashFieldFor(name, kFlashNotLoaded, kFlashNotFound).GetDescription();
}

unsigned char ArrayNetworkRegisterMapping::BuildFlashFieldValueFromFields(
    const std::string& fieldName, const std::vector<std::string>& entries) const {
  return FlashFieldFor(fieldName, kBuildNotLoaded, kBuildNotFound).BuildFlashValue(entries);
}

void ArrayNetworkRegisterMapping::CopyFlashDataAccordingToFlashField(const std::string& fieldName,
                                                                     unsigned char* destination,
                                                                     const unsigned char* source) const {
  FlashFieldFor(fieldName, kBuildNotLoaded, kBuildNotFound).CopyFlashData(destination, source);
}

ZqKeyValueList ArrayNetworkRegisterMapping::AsList() const {
  ZqKeyValueList registers;
  for (const auto& [name, entry] : mRegisters) registers.Add({name, entry->AsList()});
  ZqKeyValueList flashFields;
  for (const auto& [name, field] : mFlashFields) flashFields.Add({name, field->AsList()});
  return ZqKeyValueList{{"registers", std::move(registers)}, {"flashFields", std::move(flashFields)}};
}
