#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ArrayNetworkRegisterMapping;
class ZqParameterDescription;
namespace Json::Schema {
struct Object;
template <typename Tag>
class Schema;
}  // namespace Json::Schema

// The text format of one free-text factory setting: the pattern a value must match, an example
// for the operator and older patterns that are still accepted.
struct FactoryFieldFormat {
  std::string regex;
  std::string example;
  std::vector<std::string> legacyRegexes;
};

// Family key to setting name to format.
using FactoryFieldFormatTable = std::map<std::string, std::map<std::string, FactoryFieldFormat>>;

// The formats of the identity settings of generation-2 arrays, by family key ("T1", "P1" and
// "Sx" for every family beginning with 'S'). Built while the library loads, constant afterwards.
extern const FactoryFieldFormatTable Gen2FactoryFieldFormats;
// The same for generation-1 arrays, by array type code ("C1", "C2", "C3").
extern const FactoryFieldFormatTable Gen1FactoryFieldFormats;

// The factory settings of the network arrays: their names, descriptions and schema, and the
// flash blocks that hold them (the identity block of sector 0, the network block of sector 2 of
// generation-2 arrays). Pure functions over their arguments; any thread.
namespace ZqNetFactorySettings {

inline constexpr const char* kSerialNumber = "Array serial number";
inline constexpr const char* kArticleNumber = "Array article number";
inline constexpr const char* kRevisionNumber = "Array revision number";
inline constexpr const char* kFallbackArrayType = "Fallback array type";
inline constexpr const char* kInternalCameraType = "Internal camera type";
inline constexpr const char* kSamplerate = "Samplerate";
inline constexpr const char* kDcCardVariant = "DC card variant";
inline constexpr const char* kMacAddress0 = "Mac address interface 0";
inline constexpr const char* kMacAddress1 = "Mac address interface 1";
inline constexpr const char* kIpAddress = "Ip address";
inline constexpr const char* kMulticastAddress = "Multicast stream address";

inline constexpr const char* kBrellixCameraCard = "Brellix camera card";
inline constexpr const char* kAxisCamera = "Integrated Axis-IP camera";

using Settings = std::map<std::string, std::string>;
using Descriptions = std::vector<std::shared_ptr<const ZqParameterDescription>>;

// "Sx" for a family beginning with 'S', else the family itself.
std::string Gen2FamilyKey(const std::string& family);

// The settings of a generation-2 array of `family` in their fixed order: the three identity
// settings, those of the optional flash fields "PRODUCT_ID", "CAMERAINFO", "sampleMode" and
// "productVariant" that `flashMap` has (none when it is not loaded), then the two MAC addresses,
// the IP and the multicast address. Throws std::out_of_range "map::at:  key not found" when the
// family key has no formats.
Descriptions DescribeGen2(const std::string& family, const ArrayNetworkRegisterMapping& flashMap);
// The three identity settings of a generation-1 array type; throws as DescribeGen2.
Descriptions DescribeGen1(const std::string& arrayType);

// One string property per description, none required: the enumeration of the valid values, or
// the pattern ("(regex)|(legacy)..." with legacy patterns) with " eg. <example>" added to the
// description. Throws the schema's std::runtime_error for a name given twice.
Json::Schema::Schema<Json::Schema::Object> SchemaOf(const Descriptions& descriptions);
// Throws std::invalid_argument "Factory settings do not match their schema: <report>" unless
// the settings pass the schema.
void CheckSettings(const Settings& settings, const Json::Schema::Schema<Json::Schema::Object>& schema);

// Where the identity texts lie in block 0 of sector 0, and how many bytes each may take (at
// least one zero byte follows each).
struct IdentityLayout {
  size_t serialOffset, serialLimit;
  size_t articleOffset, articleLimit;
  size_t revisionOffset, revisionLimit;
  // The bytes the layout needs: the end of the revision field and its zero byte.
  size_t Size() const { return revisionOffset + revisionLimit + 1; }
};
// Generation 2, and generation 1 with blocks other than 1024 bytes.
inline constexpr IdentityLayout kNarrowIdentity{2, 63, 66, 63, 130, 63};
// Generation 1 with 1024-byte blocks.
inline constexpr IdentityLayout kWideIdentity{2, 255, 258, 255, 514, 127};

// Zeroes the `size` bytes of `block` and writes the three texts of the settings into it, each
// cut to its limit. Throws std::out_of_range "map::at:  key not found" for a missing identity
// setting and std::runtime_error "Flash block of <size> bytes cannot hold the identity (needs
// <n>)" for a block too small; nothing is written then.
void FillIdentityBlock(const Settings& settings, const IdentityLayout& layout, uint8_t* block, size_t size);

// The network block of a generation-2 array (sector 2, block 0, `blockSize` bytes) as the
// settings give it: MAC1, MAC0, IP_UNI and IP_MULTI, then the optional fields that `flashMap`
// has, each copied in the field's byte order; all other bytes zero. `signature` starts the log
// lines of the parsed addresses. Every check comes first: a missing setting (std::out_of_range),
// a MAC address or IPv4 text that does not parse (std::invalid_argument of ZqNetworkUtils), a
// flash field or value name the map lacks (its exceptions), a field beyond the block
// (std::runtime_error "Flash field <name> lies outside the network block").
std::vector<uint8_t> BuildGen2NetworkBlock(const ArrayNetworkRegisterMapping& flashMap, const Settings& settings,
                                           size_t blockSize, const char* signature);

// "Mac address interface 0/1", "Ip address" and "Multicast stream address" from the network
// block as stored (upper-case hexadecimal, dotted decimal), and "DC card variant" when the map
// has "productVariant" and its byte is one of the four variants. Throws the map's exceptions
// for a missing field and std::runtime_error for a field beyond the block.
void ReadGen2NetworkBlock(const ArrayNetworkRegisterMapping& flashMap, const uint8_t* block, size_t blockSize,
                          Settings& settings);

// "44100 Hz", "16537.5 Hz", "33075 Hz" or "22050 Hz"; empty for any other rate.
std::string SamplerateText(double samplerateHz);

}  // namespace ZqNetFactorySettings
