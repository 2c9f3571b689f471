#pragma once

#include <zqf/io/ZqIoUtils.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/version/ZqVersion.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqInputStream;
class ZqKeyValueList;

// The firmware package of the USB arrays: a zip archive with the release files (USB controller
// image, one folder per FPGA kind with bitstream, register map and changelog, binary task
// configuration, changelogs, "references/...") and three generated entries: the 52-byte header
// "data", "description.json" (version, creation time, SHA-256 of "data") and "hashes.json" (the
// SHA-256 of every payload entry, by entry name). Digests are 64 lower-case hexadecimal digits.
//
// Older packages, still read: header version 0x0101, whose "data" carries the images itself;
// no "hashes.json", each hashed entry then has a top-level companion "<file name>.hash", a JSON
// object whose "hash" holds its digest.
//
// Name tests ignore letter case (both texts upper-cased) except where said. Everything here is
// stateless and may run on any thread; the tables are built when the library is loaded.
class ZqMorvaneFirmwarePackage {
 public:
  static constexpr const char* kHeaderEntry = "data";
  static constexpr const char* kDescriptionEntry = "description.json";
  static constexpr const char* kHashListEntry = "hashes.json";
  static constexpr const char* kReferenceFolder = "references";
  static constexpr const char* kCompanionSuffix = ".hash";

  static constexpr uint16_t kHeaderVersion = 0x0201;        // separate entries
  static constexpr uint16_t kLegacyHeaderVersion = 0x0101;  // images inside "data"
  static constexpr std::size_t kHeaderBytes = 52;

  // The images of a 0x0101 header, in the order of their fields (offset, length and CRC-32 at
  // bytes 4 + 12 × index, 8 + 12 × index and 12 + 12 × index, unsigned 32-bit little-endian).
  enum class HeaderImage : int32_t { ControllerImage = 0, FpgaImage = 1, RegisterMap = 2, TaskConfig = 3 };

  struct ImageLocation {
    uint32_t offset = 0;  // from the start of "data"
    uint32_t length = 0;
    uint32_t checksum = 0;
  };

  // The header entry "data" as read and checked.
  struct Header {
    uint16_t version = 0;
    std::shared_ptr<ZqDataBlock> contents;  // every byte of "data"
    std::array<ImageLocation, 4> images{};  // 0x0101 only; zero for 0x0201

    const ImageLocation& Image(HeaderImage image) const { return images[static_cast<std::size_t>(image)]; }
    // The image's bytes inside `contents`, shared (an empty block for length 0).
    std::shared_ptr<ZqDataBlock> ImageData(HeaderImage image) const;
  };

  // The members of "description.json".
  struct Description {
    ZqVersion version;
    ZqTimestamp timestamp;
    std::string hash;  // the expected digest of "data", as written
  };

  // Kinds of entries, by the codes a package build records while it checks the files.
  enum class EntryKind : int32_t {
    Foreign = 0,  // belongs in no package
    ControllerImage = 1,
    FpgaFolder = 2,  // an entry inside an FPGA folder; see GetFpgaFolderFileKind
    TaskConfig = 3,
    Changelog = 4,
    ControllerChangelog = 5,
    ConfigChangelog = 6,
    Reference = 7,
    Header = 8,
    Description = 9,
    HashList = 10,
  };
  enum class FpgaFileKind : int32_t {
    Foreign = 0,
    FpgaImage = 1,
    RegisterMap = 2,
    FpgaChangelog = 3,
  };

  // Checks "data" and reads its fields. Throws ZqException:
  //   "Not enough data to locate firmware upgrade header version." (fewer than 2 bytes),
  //   "Unrecognized firmware upgrade version." (neither 0x0201 nor 0x0101),
  //   for 0x0101: "Not enough data to get firmware upgrade header." (fewer than 52 bytes), then
  //   "FX3 image data out of bounds.", "FPGA image data out of bounds.", "Register map data out
  //   of bounds.", "Task config data out of bounds." in that order for an image that does not
  //   end inside the entry.
  // A 0x0201 header is not read past its version field.
  static Header ReadHeader(std::shared_ptr<ZqDataBlock> contents);
  // The 52 bytes every package of the current layout carries: version 0x0201, then zeros.
  static std::shared_ptr<ZqDataBlock> MakeHeader();

  // Reads "version" (text, parsed into a ZqVersion), "timestamp" (a "ZqTimestamp:" value) and
  // "hash" (text). The failures of the JSON parser, of ZqValue's type checks, of
  // ZqKeyValueList::Get ("ZqKeyValueList::Get() Invalid key: <key>") and of ZqVersion pass
  // through.
  static Description ReadDescription(std::shared_ptr<ZqDataBlock> json);
  // The members of a hash list (entry name to digest text). Throws as ReadDescription.
  static ZqKeyValueList ReadHashList(std::shared_ptr<ZqInputStream> json);

  // "<last component of the entry name>.hash": an entry "fpga/image.zip" has "image.zip.hash".
  static std::string GetCompanionName(const std::string& entryName);
  // The "hash" member of the entry's companion. The archive reader's "cannot find file in zip"
  // and the JSON and key-value failures pass through.
  static std::string ReadCompanionDigest(ZqIoUtils::ArchiveReader& package, const std::string& entryName);
  // Computes the SHA-256 of the stream from its first byte and compares it, as bytes, with the
  // expected digest text. Throws ZqException "<kind> hash mismatch: Got '<computed>' which is
  // not same as '<expected>'" (kind for instance "Controller file"), both digests in lower-case
  // hexadecimal.
  static void CheckDigest(std::shared_ptr<ZqInputStream> content, const std::string& expectedDigest,
                          const std::string& kind);
  // The SHA-256 of all bytes of the block, in lower-case hexadecimal.
  static std::string Digest(const ZqDataBlock& block);

  // The kind of an entry by its full name. A name with one component is tested as a file name
  // (controller image: contains "MV-FX3-" with extension ".IMG"; task configuration: "TASK",
  // "CONFIG", ".DAT"; changelogs: "CHANGELOG" and ".MD", with "MV-FX3" a controller changelog,
  // else with "CONFIG" a configuration changelog; then "data", "description.json",
  // "hashes.json", which are compared exactly). A name in a folder is in an FPGA folder when the
  // folder, compared with case, names one of the table of product folders and the name has no
  // further folder; it is a reference file when the first folder is "references".
  static EntryKind GetEntryKind(const std::string& entryName);
  // The kind of a file of an FPGA folder by its file name: extension ".BIT" an FPGA image,
  // "CHANGELOG" with ".MD" a changelog, "REGISTER" and "MAP" with ".DAT" a register map.
  static FpgaFileKind GetFpgaFolderFileKind(const std::string& fileName);

  // Product ID to the folder of its FPGA image and register map (kMvFpgaImageProductFolderNameMap);
  // products 2, 3, 4 and those above 15 have none.
  static const std::map<uint16_t, std::string>& GetProductFolderNames();
  // Whether the text is one of the folder names of that table (compared with case).
  static bool IsFpgaFolderName(const std::string& name);

  // Name tests without regard to case.
  static bool NameContains(const std::string& name, const std::string& part);
  static bool NameEndsWith(const std::string& name, const std::string& ending);
  static bool NameBeginsWith(const std::string& name, const std::string& beginning);
  static bool NameEquals(const std::string& a, const std::string& b);
};
