#pragma once

#include <zqf/array/net/protocol/ArrayNetworkFlashField.h>
#include <zqf/array/net/protocol/ArrayNetworkRegister.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ZqArrayStoredFiles;
class ZqKeyValueList;
class ZqVersion;

// A look-up before a map was loaded.
class ArrayNetworkRegisterNotLoadedException : public std::exception {
 public:
  explicit ArrayNetworkRegisterNotLoadedException(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};

// A look-up of a name the loaded maps do not have.
class ArrayNetworkRegisterNotSupportedException : public ArrayNetworkRegisterNotLoadedException {
 public:
  using ArrayNetworkRegisterNotLoadedException::ArrayNetworkRegisterNotLoadedException;
};

// The register map and flash-field map of one network array type and firmware version, read
// from the stored files (relative paths under "drivers/net/Array/registermapping/"):
// "registerMap-<type>-<major>-<minor>-<build>.json", the lookup table
// "minimalregistermaplookup.json" that sends a type and version to another map, and the one
// "flashMap.json" of all types.
//
// LoadFile replaces the whole content; a map that is not found is a warning, one that parses
// with errors an error message, and in both cases the mapping stays not loaded. Look-ups then
// throw ArrayNetworkRegisterNotLoadedException ("... registers not loaded"), and an unknown
// name throws ArrayNetworkRegisterNotSupportedException (the message followed by the name).
//
// No lock: the owner loads it, then only reads it.
class ArrayNetworkRegisterMapping {
 public:
  static constexpr const char* kFolder = "drivers/net/Array/registermapping/";

  // Empty and not loaded; reads no files.
  ArrayNetworkRegisterMapping();
  // Empty and not loaded; LoadFile reads from `files`.
  explicit ArrayNetworkRegisterMapping(std::shared_ptr<const ZqArrayStoredFiles> files);
  ~ArrayNetworkRegisterMapping();

  void LoadFile(const std::string& arrayType, const ZqVersion& firmwareVersion);
  bool HasLoadedFile() const { return mLoaded; }
  void ClearMaps();

  // The full path of the register map for the type and version: the map itself or the one the
  // lookup table names, trying lower builds, then lower minors from build 100, down to x.0.0;
  // the major never changes. Empty when none exists.
  static std::string FindFileFrom(const ZqArrayStoredFiles& files, std::string arrayType, ZqVersion firmwareVersion);

  bool HasRegisterDescription(const std::string& name) const;
  ArrayNetworkRegisterDescription GetRegisterDescription(const std::string& name) const;
  unsigned char BuildRegisterValue(const std::string& registerName, const std::string& valueString) const;
  unsigned char BuildRegisterValueFromFields(const std::string& registerName,
                                             const std::vector<std::string>& entries) const;

  bool HasFlashFieldDescription(const std::string& name) const;
  ArrayNetworkFlashFieldDescription GetFlashFieldDescription(const std::string& name) const;
  unsigned char BuildFlashFieldValueFromFields(const std::string& fieldName,
                                               const std::vector<std::string>& entries) const;
  // Copies the field's size bytes from source to destination in the field's byte order.
  void CopyFlashDataAccordingToFlashField(const std::string& fieldName, unsigned char* destination,
                                          const unsigned char* source) const;

  // "registers" (name to the register's list) and "flashFields" (name to the field's list).
  ZqKeyValueList AsList() const;

  // Used by the map parsers.
  void AddRegister(std::shared_ptr<ArrayNetworkRegister> entry, const std::string& name);
  void AddFlashField(std::shared_ptr<ArrayNetworkFlashField> entry, const std::string& name);
  void ReportParseError(const std::string& message, const std::string& path);

 private:
  const ArrayNetworkRegister& RegisterFor(const std::string& name, const char* notLoaded, const char* notFound) const;
  const ArrayNetworkFlashField& FlashFieldFor(const std::string& name, const char* notLoaded,
                                              const char* notFound) const;
  void Parse(const std::string& path, bool flashMap);

  std::shared_ptr<const ZqArrayStoredFiles> mFiles;
  bool mLoaded = false;
  bool mParseError = false;
  std::map<std::string, std::shared_ptr<ArrayNetworkRegister>> mRegisters;
  std::map<std::string, std::shared_ptr<ArrayNetworkFlashField>> mFlashFields;
};
