/*
 * Packs a crash report into a zip archive and carries that archive in memory until it is saved.
 * createReportZip copies the diagnostics file and the optional log into a fresh temporary folder,
 * adds the copies to the archive and writes the zip beside them. TemporaryZipDocument then reads
 * the zip back whole, so its write no longer depends on the temporary file. Failures detected here
 * are thrown as std::runtime_error.
 */
#include <shell/panels/CrashReportArchive.h>

#include <shell/panels/CrashReportPanelController.h>

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The copy's name in the working folder and the entry's name in the archive: the base name only,
// so that no name can place a file outside the folder it is unpacked into.
std::string EntryName(const fs::path& source) {
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !ZqIoUtils::IsContainedEntryName(name)) {
    throw std::runtime_error("Cannot archive the file " + source.string());
  }
  return name;
}

void CopyInto(const fs::path& folder, const fs::path& source, std::shared_ptr<ZqIoUtils::ArchiveWriter>& archive) {
  const std::string name = EntryName(source);
  fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing);
  if (!archive->AddFile(name, (folder / name).string(), 6)) {
    throw std::runtime_error("Failed to add file to zip archive");
  }
}

}  // namespace

std::string NewUuidText() {
  std::random_device device;
  // Two draws from the device fill the high and low halves of the 64-bit seed.
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  // The version and variant bits of a random (version 4) UUID: 0xFF becomes 0x4F in byte 6 and
  // 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += "0123456789ABCDEF"[bytes[i] >> 4];
    text += "0123456789ABCDEF"[bytes[i] & 0x0F];
  }
  return text;
}

fs::path createReportZip(const std::string& name, const CrashLog& log) {
  // The name becomes both a folder and a file name, so it must be a single path component: "R"
  // gives <temp>/<uuid>/R/R.zip.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw std::runtime_error("Cannot archive the crash report " + name);
  }
  const fs::path folder = fs::temp_directory_path() / NewUuidText() / name;
  fs::create_directories(folder);
  std::shared_ptr<ZqIoUtils::ArchiveWriter> archive = ZqIoUtils::CreateZipArchive();
  CopyInto(folder, log.diagnosticsPath, archive);
  if (log.logPath) CopyInto(folder, *log.logPath, archive);
  const std::shared_ptr<ZqDataBlock> bytes = archive->Finalize();
  const fs::path zip = folder / (name + ".zip");
  ZqIoUtils::WriteDataBlockToFile(bytes, zip.string());
  return zip;
}

TemporaryZipDocument::TemporaryZipDocument(const fs::path& path) : zipPath(path) {
  ZqIfstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the report archive " + path.string());
  zipData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read the report archive " + path.string());
}

void TemporaryZipDocument::write(const fs::path& target) const {
  ZqOfstream out(target, std::ios::binary | std::ios::trunc);
  out.write(zipData.data(), static_cast<std::streamsize>(zipData.size()));
  // Closing flushes the buffer, so a write that fails late still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + target.string());
}
