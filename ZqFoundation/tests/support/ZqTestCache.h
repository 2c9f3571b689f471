#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// Fixtures that the test programs of one build share: <build>/test-cache, beside the programs'
// bin/ folder. What a script writes there once, every later test that asks for the same reads,
// instead of running the script again. An entry is made under a name of its own and then renamed
// into place whole, so that programs running side by side never read a half-made one.
namespace ZqTestCache {

// The folder, or nothing when the program does not run from a build's bin/ folder.
inline std::optional<std::filesystem::path> Folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.parent_path().filename() != "bin") return std::nullopt;
  return program.parent_path().parent_path() / "test-cache";
}

// A name for the text (its 64-bit FNV-1a hash in hexadecimal), for entries made from it.
inline std::string Hash(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// What names the code of this program's build: the times the program and the build's libraries
// were written. An entry made by the code under test (not only by a tool) carries it in its name,
// so that a rebuild makes the entry again.
inline std::string BuildStamp() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::string stamp = std::to_string(std::filesystem::last_write_time(program, error).time_since_epoch().count());
  for (const auto& library : std::filesystem::directory_iterator(program.parent_path().parent_path() / "lib", error)) {
    stamp += " " + library.path().filename().string() + " " +
             std::to_string(std::filesystem::last_write_time(library.path(), error).time_since_epoch().count());
  }
  return stamp;
}

// The bytes of a file; empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // In blocks: a character at a time costs seconds for a large file in an unoptimised test.
  std::string text;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, size_t(in.gcount()));
  return text;
}

// The texts of the named files of a folder, each followed by a line break: what an entry made by
// those scripts depends on.
inline std::string FilesText(const std::filesystem::path& folder, std::initializer_list<const char*> names) {
  std::string text;
  for (const char* name : names) {
    text.append(FileText(folder / name)).append("\n");
  }
  return text;
}

// Copies an entry's files into the folder (made when missing), replacing files of the same names.
inline bool CopyInto(const std::filesystem::path& entry, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  std::filesystem::copy(entry, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                        error);
  return !error;
}

// The folder of the entry `name`, made by make(folder) into an empty folder the first time.
// Nothing when there is no cache folder or make fails (it then leaves no entry behind).
inline std::optional<std::filesystem::path> Entry(const std::string& name,
                                                  const std::function<bool(const std::filesystem::path&)>& make) {
  const std::optional<std::filesystem::path> folder = Folder();
  if (!folder) return std::nullopt;
  const std::filesystem::path entry = *folder / name;
  std::error_code error;
  if (std::filesystem::is_directory(entry, error)) return entry;
  const std::filesystem::path fresh = *folder / (name + ".new-" + std::to_string(::getpid()));
  std::filesystem::remove_all(fresh, error);
  if (!std::filesystem::create_directories(fresh, error) || !make(fresh)) {
    std::filesystem::remove_all(fresh, error);
    return std::nullopt;
  }
  // Another program may have put the same entry in place meanwhile: its copy stays.
  std::filesystem::rename(fresh, entry, error);
  if (error) std::filesystem::remove_all(fresh, error);
  if (!std::filesystem::is_directory(entry, error)) return std::nullopt;
  return entry;
}

// The relative paths and bytes of every file under the folder, in name order: what a script that
// adds to the folder starts from.
inline std::string FolderText(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(std::filesystem::relative(it->path(), folder, error));
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const std::filesystem::path& file : files) {
    text.append(file.string()).append("\n").append(FileText(folder / file)).append("\n");
  }
  return text;
}

// Runs add(folder), which adds files to the folder or rewrites some, from the build's copy of what
// it made from the same start: the entry is named by `prefix`, the inputs (the scripts, the key)
// and the folder's files, and made by add() on a copy of them. Without a cache folder add() runs
// on the folder itself.
inline bool AddedToFolder(const std::string& prefix, const std::filesystem::path& folder, const std::string& inputs,
                          const std::function<bool(const std::filesystem::path&)>& add) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::optional<std::filesystem::path> entry =
      Entry(prefix + "-" + Hash(inputs + "\n" + FolderText(folder)), [&](const std::filesystem::path& into) {
        std::error_code copyError;
        std::filesystem::copy(folder, into, std::filesystem::copy_options::recursive, copyError);
        return !copyError && add(into);
      });
  if (!entry) return add(folder);
  return CopyInto(*entry, folder);
}

// True once check() has returned true in this build: its answer is kept under `name`.
inline bool Once(const std::string& name, const std::function<bool()>& check) {
  const std::optional<std::filesystem::path> folder = Folder();
  std::error_code error;
  if (folder && std::filesystem::exists(*folder / name, error)) return true;
  if (!check()) return false;
  if (folder) {
    std::filesystem::create_directories(*folder, error);
    std::ofstream(*folder / name) << "yes\n";
  }
  return true;
}

}  // namespace ZqTestCache
