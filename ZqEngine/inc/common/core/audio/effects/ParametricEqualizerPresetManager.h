#pragma once

#include <zqf/error/ZqException.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ParametricEqualizerConfig;
class ZqInputStream;
class ZqOutputStream;

// The "Version" of an exchange file is newer than this program reads (of kind Unsupported).
class EqPresetWrongVersionException : public ZqException {
 public:
  explicit EqPresetWrongVersionException(const std::string& message) : ZqException(ZqErrorKind::Unsupported, message) {}
};

// The named equaliser presets: factory presets, which ship with the program and are only read,
// and user presets, which the user stores, overwrites, deletes, imports and exports. One compact
// JSON file per preset, "<name>.json" in the folder of its kind, holding the configuration's
// key-value form. The manager keeps both kinds in memory, answers which presets hold the same
// settings as a configuration (through an index of their hashes), and reports every change of a
// user preset.
//
// Exchange file (export and import): {"Name": "EQ filter user presets", "Version": 1,
// "Presets": {"<name>": <key-value form>, ...}}.
//
// Threads: every operation holds the manager's recursive lock; the preset-changed signal fires
// with it held, on the changing thread, so a slot may call back into the manager. Stored
// configurations are never changed; callers get read-only pointers.
class ParametricEqualizerPresetManager {
 public:
  enum PresetType : int32_t {
    SystemPreset = 1,  // factory
    UserPreset = 2,
  };
  enum PresetChange : int32_t {
    Overwritten = 0,
    Added = 1,
    Deleted = 2,
  };
  // Ordered by type, then name.
  struct PresetIdentifier {
    PresetType type = SystemPreset;
    std::string name;
    bool operator<(const PresetIdentifier& other) const;
    bool operator==(const PresetIdentifier& other) const = default;
  };
  // What an import would add, under the names the presets will get.
  struct PresetImportData {
    std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>> newPresets;
  };
  using PresetChangedSignature = void(PresetType, PresetChange, const std::string&);

  static constexpr const char* kExchangeName = "EQ filter user presets";
  static constexpr int kExchangeVersion = 1;

  // Nothing is read until LoadPresets().
  ParametricEqualizerPresetManager(std::string factoryFolder, std::string userFolder);
  ~ParametricEqualizerPresetManager();
  ParametricEqualizerPresetManager(const ParametricEqualizerPresetManager&) = delete;
  ParametricEqualizerPresetManager& operator=(const ParametricEqualizerPresetManager&) = delete;

  // Reads the ".json" files of both folders once (a missing folder is no error). A factory file
  // whose content is not an object fails with ZqException (InvalidInput) "void
  // ParametricEqualizerPresetManager::LoadPresets(ParametricEqualizerPresetManager::PresetType)
  // could not load preset: <name>. Failed to parse file: <path>"; errors of the JSON reader and
  // of the configuration pass through. A failed load keeps the presets read before it and may
  // be tried again. A user file that does not read for any of these reasons is left out with a
  // warning; the other presets load.
  void LoadPresets();
  // Throws ZqException (Internal) "... Presets not loaded. Call LoadPresets() first." before loading.
  std::set<std::string> GetPresetNames(PresetType type) const;
  // Throws std::invalid_argument "... no preset found (looked for <name>)".
  std::shared_ptr<const ParametricEqualizerConfig> GetEqualizerConfigForPreset(const PresetIdentifier& preset) const;
  // Writes the user preset's file (replacing one of that name through a temporary file, so that
  // a save cut short leaves the previous file whole), then keeps a clone of the
  // configuration and fires preset-changed (Added or Overwritten). Refuses a name that is not a
  // plain file name (empty, starting with ".", holding "/", ":" or a NUL) with
  // ZqException (InvalidInput) before anything is written.
  void StoreEqualizerConfigAsUserPreset(const std::string& name,
                                        std::shared_ptr<const ParametricEqualizerConfig> config);
  // Deletes the user preset's file (a missing file is no error) and the preset, and fires
  // preset-changed (Deleted).
  void DeleteUserPreset(const std::string& name);
  // The presets that hold the same settings. With ignoreHighpass, also those that differ from
  // it only in the high-pass cut-off and switch: the first preset (factory ones first, each kind
  // in name order) whose high-pass makes the two equal gives the answer.
  std::set<PresetIdentifier> GetPresetsMatchingConfig(std::shared_ptr<const ParametricEqualizerConfig> config,
                                                      bool ignoreHighpass) const;

  // Reads an exchange file and adds to importData the presets that neither match a stored one
  // nor one already in it, named after their keys, or "<key> <n>" (n = 1, 2, ...) where that
  // name is taken. Throws EqPresetWrongVersionException for a "Version" above 1 and
  // ZqException (InvalidInput) for a file of another form; presets read before a failure stay.
  void ParseImportStreamForNewOrNonMatchingPresets(std::shared_ptr<ZqInputStream> stream,
                                                   std::shared_ptr<PresetImportData> importData);
  // Stores every preset of importData as a user preset, in name order.
  void StoreImportData(std::shared_ptr<PresetImportData> importData);
  // Writes the exchange file of the named user presets; fails before writing for a name that is
  // not a user preset.
  void ExportUserPresets(std::shared_ptr<ZqOutputStream> stream, const std::set<std::string>& names);

  ZqScopedConnection ConnectToPresetChangedSignal(std::function<PresetChangedSignature> slot);
  // The preset's file read from disk, past the collections.
  std::shared_ptr<const ParametricEqualizerConfig> LoadEqualizerConfigForPreset(const PresetIdentifier& preset) const;

 private:
  using Collection = std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>>;
  struct Signal;

  void LoadPresets(PresetType type);
  const std::string& DirForPresetType(PresetType type) const;
  Collection& CollectionForPresetType(PresetType type);
  const Collection& CollectionForPresetType(PresetType type) const;
  void AddPreset(const PresetIdentifier& preset, std::shared_ptr<const ParametricEqualizerConfig> config);
  void RemovePreset(const PresetIdentifier& preset);
  std::string FileOf(PresetType type, const std::string& name) const;

  mutable std::recursive_mutex mMutex;  // guards everything below
  std::string mFactoryFolder;
  std::string mUserFolder;
  bool mLoaded = false;
  Collection mUserPresets;
  Collection mFactoryPresets;
  std::map<std::string, std::set<PresetIdentifier>> mHashIndex;  // hash text -> presets
  std::unique_ptr<Signal> mSignal;
};
