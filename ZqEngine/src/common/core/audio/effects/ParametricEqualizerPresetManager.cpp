/*
 * Keeps the factory and user equaliser presets in memory, one map per type, backed by one JSON
 * file per preset in the matching folder. LoadPresets() must run before names are listed or user
 * presets are stored or deleted. AddPreset and RemovePreset keep a second index, from a config's
 * hash to the identifiers that carry it, in step with the maps, and searches by content rest on
 * that index. Store and delete change the disk first, then memory, then fire the change signal,
 * with mMutex held throughout. Import has two steps: parsing only plans new presets, storing
 * writes them.
 */
#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kExtension = ".json";
constexpr const char* kNotLoaded = " Presets not loaded. Call LoadPresets() first.";
constexpr const char* kLoadTypeSignature =
    "void ParametricEqualizerPresetManager::LoadPresets(ParametricEqualizerPresetManager::PresetType)";
constexpr const char* kStoreSignature =
    "void ParametricEqualizerPresetManager::StoreEqualizerConfigAsUserPreset(const std::string &, "
    "std::shared_ptr<const ParametricEqualizerConfig>)";
constexpr const char* kDeleteSignature = "void ParametricEqualizerPresetManager::DeleteUserPreset(const std::string &)";
constexpr const char* kImportSignature =
    "void "
    "ParametricEqualizerPresetManager::ParseImportStreamForNewOrNonMatchingPresets(std::shared_ptr<ZqInputStream>, "
    "std::shared_ptr<PresetImportData>)";
constexpr const char* kLoadFileSignature =
    "std::shared_ptr<const ParametricEqualizerConfig> ParametricEqualizerPresetManager::LoadEqualizerConfigForPreset("
    "const PresetIdentifier &)";

// Two configs count as the same preset content when this text is equal; no code here compares
// their fields. It is also the key of mHashIndex.
std::string HashText(const ParametricEqualizerConfig& config) { return config.GetHashValue()->HexValue(); }

// The file's JSON object, or null when its top level is not an object.
std::shared_ptr<ZqValue> ReadObject(const std::string& path) {
  auto value = ZqJsonParser::ParseAsZqValue(std::make_shared<ZqFileIoStream>(path, ZqStream::Read), -1);
  if (!value || value->GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    return nullptr;
  }
  return value;
}

// A name that stands for a file inside the user folder and nothing else.
bool IsPlainFileName(const std::string& name) {
  // The explicit length 3 takes the zero byte into the search set; built from the literal alone,
  // the string would end after the colon. The test on the first character refuses "." and ".."
  // along with hidden names, so "Rock 1" passes while "a/b" and ".x" do not.
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string("/:\0", 3)) == std::string::npos;
}

}  // namespace

struct ParametricEqualizerPresetManager::Signal {
  ZqSignal<PresetChangedSignature> changed;
};

// Type ranks before name, so a factory preset and a user preset with the same name are different
// keys and can both sit in one set of mHashIndex.
bool ParametricEqualizerPresetManager::PresetIdentifier::operator<(const PresetIdentifier& other) const {
  if (type != other.type) {
    return type < other.type;
  }
  return name < other.name;
}

ParametricEqualizerPresetManager::ParametricEqualizerPresetManager(std::string factoryFolder, std::string userFolder)
    : mFactoryFolder(std::move(factoryFolder)),
      mUserFolder(std::move(userFolder)),
      mSignal(std::make_unique<Signal>()) {}

// Defaulted here, where Signal is a complete type, because destroying the std::unique_ptr to it
// needs the full definition.
ParametricEqualizerPresetManager::~ParametricEqualizerPresetManager() = default;

const std::string& ParametricEqualizerPresetManager::DirForPresetType(PresetType type) const {
  switch (type) {
    case SystemPreset:
      return mFactoryFolder;
    case UserPreset:
      return mUserFolder;
  }
  throw ZqException(
      ZqErrorKind::InvalidInput,
      "const std::string &ParametricEqualizerPresetManager::DirForPresetType(PresetType) invalid preset type: " +
          std::to_string(static_cast<int>(type)));
}

const ParametricEqualizerPresetManager::Collection& ParametricEqualizerPresetManager::CollectionForPresetType(
    PresetType type) const {
  switch (type) {
    case SystemPreset:
      return mFactoryPresets;
    case UserPreset:
      return mUserPresets;
  }
  throw ZqException(ZqErrorKind::InvalidInput,
                    "std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>> "
                    "&ParametricEqualizerPresetManager::CollectionForPresetType(PresetType) invalid preset type: " +
                        std::to_string(static_cast<int>(type)));
}

ParametricEqualizerPresetManager::Collection& ParametricEqualizerPresetManager::CollectionForPresetType(
    PresetType type) {
  // std::as_const selects the const overload; without it this method would call itself without
  // end. Casting the const away is valid because this object is not const here.
  return const_cast<Collection&>(std::as_const(*this).CollectionForPresetType(type));
}

std::string ParametricEqualizerPresetManager::FileOf(PresetType type, const std::string& name) const {
  return DirForPresetType(type) + "/" + name + kExtension;
}

void ParametricEqualizerPresetManager::LoadPresets() {
  std::lock_guard lock(mMutex);
  if (mLoaded) {
    return;
  }
  // A missing folder counts as holding no presets. The user folder may well be absent, since it is
  // created when the first user preset is stored.
  if (ZqFileSystemUtils::IsFolder(mFactoryFolder)) {
    LoadPresets(SystemPreset);
  }
  if (ZqFileSystemUtils::IsFolder(mUserFolder)) {
    LoadPresets(UserPreset);
  }
  // Set last, so a factory preset that throws leaves the manager unloaded and a later call reads
  // everything again; AddPreset then replaces the entries already taken in.
  mLoaded = true;
}

// Takes no lock itself; LoadPresets() calls it with mMutex held.
void ParametricEqualizerPresetManager::LoadPresets(PresetType type) {
  const std::string& folder = DirForPresetType(type);
  const std::string extension = kExtension;
  for (const std::string& file : ZqFileSystemUtils::ListFolderContents(folder, false)) {
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the extension. "Rock.json" has 9 characters, is compared from position 4 and
    // gives the name "Rock".
    if (file.size() < extension.size() ||
        file.compare(file.size() - extension.size(), extension.size(), extension) != 0) {
      continue;
    }
    const std::string name = file.substr(0, file.size() - extension.size());
    const std::string path = folder + "/" + file;
    try {
      const auto object = ReadObject(path);
      if (!object) {
        throw ZqException(ZqErrorKind::InvalidInput, std::string(kLoadTypeSignature) + " could not load preset: " +
                                                         name + ". Failed to parse file: " + path);
      }
      AddPreset({type, name}, ParametricEqualizerConfig::Create(object->GetKeyValueList()));
    } catch (const std::exception& error) {
      // The factory presets ship with the program; a user's file that does not read (cut short,
      // or another program's) must not take the other presets with it.
      if (type != UserPreset) throw;
      ZqPrintWarning("The equaliser preset \"%s\" is left out: %s", name.c_str(), error.what());
    }
  }
}

// Serves new names and replacements alike. When the name exists, its identifier has to leave the
// set of the old hash, or a search by content would still find the preset under a config it no
// longer has. With {Rock, Pop} under hash A, giving Rock a config of hash B leaves {Pop} under A
// and puts Rock under B.
void ParametricEqualizerPresetManager::AddPreset(const PresetIdentifier& preset,
                                                 std::shared_ptr<const ParametricEqualizerConfig> config) {
  Collection& collection = CollectionForPresetType(preset.type);
  if (const auto old = collection.find(preset.name); old != collection.end()) {
    const auto entry = mHashIndex.find(HashText(*old->second));
    if (entry != mHashIndex.end()) {
      entry->second.erase(preset);
      if (entry->second.empty()) {
        mHashIndex.erase(entry);
      }
    }
  }
  // Computed before the move, after which config is null.
  const std::string hash = HashText(*config);
  collection[preset.name] = std::move(config);
  mHashIndex[hash].insert(preset);
}

void ParametricEqualizerPresetManager::RemovePreset(const PresetIdentifier& preset) {
  Collection& collection = CollectionForPresetType(preset.type);
  const auto found = collection.find(preset.name);
  if (found == collection.end()) {
    throw ZqException(
        ZqErrorKind::NotFound,
        "void ParametricEqualizerPresetManager::RemovePreset(const PresetIdentifier &) Tried to remove nonexisting "
        "preset with name: " +
            preset.name);
  }
  collection.erase(found);
  // The index is searched by identifier, not by hash, and the loop may stop at the first hit
  // because AddPreset keeps an identifier in one set at most. Leaving right after the erase also
  // means the invalidated iterator is never advanced.
  for (auto entry = mHashIndex.begin(); entry != mHashIndex.end(); ++entry) {
    if (entry->second.erase(preset) > 0) {
      if (entry->second.empty()) {
        mHashIndex.erase(entry);
      }
      break;
    }
  }
}

std::set<std::string> ParametricEqualizerPresetManager::GetPresetNames(PresetType type) const {
  std::lock_guard lock(mMutex);
  if (!mLoaded) {
    throw ZqException(
        ZqErrorKind::Internal,
        std::string("std::set<std::string> ParametricEqualizerPresetManager::GetPresetNames(PresetType)") + kNotLoaded);
  }
  std::set<std::string> names;
  for (const auto& [name, config] : CollectionForPresetType(type)) {
    names.insert(name);
  }
  return names;
}

// Has no mLoaded check: a lookup before any load ends in the same std::invalid_argument as an
// unknown name, not in a ZqException.
std::shared_ptr<const ParametricEqualizerConfig> ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(
    const PresetIdentifier& preset) const {
  std::lock_guard lock(mMutex);
  const Collection& collection = CollectionForPresetType(preset.type);
  const auto found = collection.find(preset.name);
  if (found == collection.end()) {
    throw std::invalid_argument(
        "std::shared_ptr<const ParametricEqualizerConfig> "
        "ParametricEqualizerPresetManager::GetEqualizerConfigForPreset("
        "const PresetIdentifier &) no preset found (looked for " +
        preset.name + ")");
  }
  return found->second;
}

void ParametricEqualizerPresetManager::StoreEqualizerConfigAsUserPreset(
    const std::string& name, std::shared_ptr<const ParametricEqualizerConfig> config) {
  std::lock_guard lock(mMutex);
  if (!mLoaded) {
    throw ZqException(ZqErrorKind::Internal, std::string(kStoreSignature) + kNotLoaded);
  }
  if (!IsPlainFileName(name)) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kStoreSignature) + " Not a file name for a preset: \"" + name + "\"");
  }
  if (!ZqFileSystemUtils::IsFolder(mUserFolder)) {
    ZqFileSystemUtils::CreateFolder(mUserFolder, false);
  }
  // A save cut short (a kill, a full disk) leaves the preset's previous file whole.
  const ZqKeyValueList list = config->AsList();
  // The file is replaced before anything else changes, so a failed write throws while the maps and
  // the listeners still have the old state.
  ZqIoUtils::ReplaceFile(FileOf(UserPreset, name), [&list](const std::shared_ptr<ZqOutputStream>& stream) {
    ZqJsonWriter::WriteKeyValueList(list, stream, ZqJsonWriter::Compact, ZqJsonWriter::None);
  });
  // Must be read before AddPreset, which inserts the name and would make every save look like an
  // overwrite.
  const bool existed = mUserPresets.count(name) > 0;
  // The clone keeps later changes to the caller's object from altering the stored preset while
  // mHashIndex still holds its old hash.
  AddPreset({UserPreset, name}, config->Clone());
  mSignal->changed(UserPreset, existed ? Overwritten : Added, name);
}

void ParametricEqualizerPresetManager::DeleteUserPreset(const std::string& name) {
  std::lock_guard lock(mMutex);
  if (!mLoaded) {
    throw ZqException(ZqErrorKind::Internal, std::string(kDeleteSignature) + kNotLoaded);
  }
  if (mUserPresets.count(name) == 0) {
    throw ZqException(ZqErrorKind::NotFound, std::string(kDeleteSignature) + " no user preset with name: " + name);
  }
  const std::string file = FileOf(UserPreset, name);
  // A file that is already gone is no error, so its preset can still be taken out of memory. If
  // DeleteFile throws, the preset stays listed.
  if (ZqFileSystemUtils::FileExists(file)) {
    ZqFileSystemUtils::DeleteFile(file);
  }
  RemovePreset({UserPreset, name});
  mSignal->changed(UserPreset, Deleted, name);
}

// An exact match is one index lookup. The hashes cover the high-pass too, so with ignoreHighpass
// the search puts the high-pass setting of one stored preset after another into a clone of config
// until the index knows the hash. If config has its high-pass off and a preset has it on at 80,
// the clone becomes on at 80, and the hashes agree when all else is equal. The first hit ends the
// search and yields the set under that hash; no hit yields an empty set.
std::set<ParametricEqualizerPresetManager::PresetIdentifier> ParametricEqualizerPresetManager::GetPresetsMatchingConfig(
    std::shared_ptr<const ParametricEqualizerConfig> config, bool ignoreHighpass) const {
  std::lock_guard lock(mMutex);
  if (!ignoreHighpass) {
    const auto entry = mHashIndex.find(HashText(*config));
    return entry == mHashIndex.end() ? std::set<PresetIdentifier>() : entry->second;
  }
  const auto clone = config->Clone();
  for (const Collection* collection : {&mFactoryPresets, &mUserPresets}) {
    for (const auto& [name, preset] : *collection) {
      // The preset's anchor itself: a cut-off set and read back may differ in its last bit.
      clone->GetHighpassFilter()->SetAnchorFrequency(preset->GetHighpassFilter()->GetAnchorFrequency());
      clone->GetHighpassFilter()->SetEnabled(preset->GetHighpassFilter()->IsEnabled());
      const auto entry = mHashIndex.find(HashText(*clone));
      if (entry != mHashIndex.end()) {
        return entry->second;
      }
    }
  }
  return {};
}

// Fills importData->newPresets and changes nothing in the manager. No lock is held across the
// loop; GetPresetsMatchingConfig and GetPresetNames each take mMutex themselves, and the latter
// throws when presets are not loaded.
void ParametricEqualizerPresetManager::ParseImportStreamForNewOrNonMatchingPresets(
    std::shared_ptr<ZqInputStream> stream, std::shared_ptr<PresetImportData> importData) {
  const auto value = ZqJsonParser::ParseAsZqValue(std::move(stream), -1);
  if (!value || value->GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kImportSignature) + " could not import user preset");
  }
  const ZqKeyValueList& file = value->GetKeyValueList();
  const std::string& name = file.Get("Name").GetString();
  const long long version = file.Get("Version").GetInt();
  const ZqKeyValueList& presets = file.Get("Presets").GetKeyValueList();
  if (name != kExchangeName) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kImportSignature) + " could not import user preset. Unrecognized name format name");
  }
  // Files of the current or an older version go on; only a newer one is refused.
  if (version > kExchangeVersion) {
    throw EqPresetWrongVersionException(std::string(kImportSignature) +
                                        " could not import user preset. Format version is incompatible");
  }
  for (const ZqKeyValuePair& member : presets) {
    std::shared_ptr<const ParametricEqualizerConfig> config =
        ParametricEqualizerConfig::Create(member.Value().GetKeyValueList());
    if (!GetPresetsMatchingConfig(config, false).empty()) {
      continue;
    }
    const std::string hash = HashText(*config);
    bool duplicate = false;
    // A config can be new to the manager and still occur twice in the import; the first entry wins
    // and later ones with its hash are dropped.
    for (const auto& [taken, planned] : importData->newPresets) {
      duplicate = duplicate || HashText(*planned) == hash;
    }
    if (duplicate) {
      continue;
    }
    const std::set<std::string> userNames = GetPresetNames(UserPreset);
    const auto taken = [&](const std::string& candidate) {
      return userNames.count(candidate) > 0 || importData->newPresets.count(candidate) > 0;
    };
    std::string chosen = member.Key();
    // Only user names and names planned so far count as taken; a factory preset may share one.
    // With "Rock" and "Rock 1" taken, counter 1 gives "Rock 1", which is refused, and counter 2
    // gives "Rock 2", which is used.
    for (long long counter = 1; taken(chosen); ++counter) {
      chosen = member.Key() + " " + std::to_string(counter);
    }
    importData->newPresets.emplace(chosen, std::move(config));
  }
}

// Each preset takes the full store path with its own lock, file and signal. There is no rollback:
// when one throws, those before it stay stored.
void ParametricEqualizerPresetManager::StoreImportData(std::shared_ptr<PresetImportData> importData) {
  for (const auto& [name, config] : importData->newPresets) {
    StoreEqualizerConfigAsUserPreset(name, config);
  }
}

void ParametricEqualizerPresetManager::ExportUserPresets(std::shared_ptr<ZqOutputStream> stream,
                                                         const std::set<std::string>& names) {
  ZqKeyValueList presets;
  // All configs are gathered before the writer is called, so an unknown name throws with the
  // stream untouched.
  for (const std::string& name : names) {
    presets.Add(ZqKeyValuePair(name, ZqValue(GetEqualizerConfigForPreset({UserPreset, name})->AsList())));
  }
  ZqKeyValueList file;
  file.Add(ZqKeyValuePair("Name", ZqValue(kExchangeName)));
  file.Add(ZqKeyValuePair("Version", ZqValue(kExchangeVersion)));
  file.Add(ZqKeyValuePair("Presets", ZqValue(std::move(presets))));
  ZqJsonWriter::WriteKeyValueList(file, std::move(stream), ZqJsonWriter::Compact, ZqJsonWriter::None);
}

ZqScopedConnection ParametricEqualizerPresetManager::ConnectToPresetChangedSignal(
    std::function<PresetChangedSignature> slot) {
  return ZqScopedConnection::Create(mSignal->changed.connect(std::move(slot)));
}

// Reads the file afresh, without regard to the maps, mLoaded or mMutex, and does not add the
// result to the manager.
std::shared_ptr<const ParametricEqualizerConfig> ParametricEqualizerPresetManager::LoadEqualizerConfigForPreset(
    const PresetIdentifier& preset) const {
  const std::string path = FileOf(preset.type, preset.name);
  if (!ZqFileSystemUtils::FileExists(path)) {
    throw ZqException(ZqErrorKind::NotFound, std::string(kLoadFileSignature) + " could not load preset: " +
                                                 preset.name + ". File not found: " + path);
  }
  const auto object = ReadObject(path);
  if (!object) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kLoadFileSignature) + " could not load preset: " +
                                                     preset.name + ". Failed to parse file: " + path);
  }
  return ParametricEqualizerConfig::Create(object->GetKeyValueList());
}
