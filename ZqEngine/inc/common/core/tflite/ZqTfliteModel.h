#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// The system's own reader and interpreter of TensorFlow Lite models ("TFL3" flat buffers).
namespace ZqTflite {

// The largest model file read and the largest arena an interpreter allocates.
inline constexpr std::size_t kMaxModelBytes = std::size_t{512} * 1024 * 1024;
inline constexpr std::size_t kMaxArenaBytes = std::size_t{512} * 1024 * 1024;

// A model file in memory that passed the flat-buffer verifier with the "TFL3" identifier: every
// offset, vector and string of it lies inside the buffer. Immutable; shared by the interpreters
// made from it, from any thread. What the model describes (operators, shapes) is checked when an
// interpreter is made of it.
class Model {
 public:
  // Throws ZqException (InvalidInput) "ZqTflite: ..." for a buffer that is no model (empty,
  // larger than kMaxModelBytes, another identifier, or refused by the verifier).
  static std::shared_ptr<const Model> FromBytes(std::vector<uint8_t> bytes);
  // The same for a file; a file that cannot be read throws ZqException (its kind from errno)
  // "ZqTflite: cannot read <path>".
  static std::shared_ptr<const Model> FromFile(const std::filesystem::path& path);

  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The verified bytes.
  const std::vector<uint8_t>& GetBytes() const;

 private:
  explicit Model(std::vector<uint8_t> bytes);
  std::vector<uint8_t> mBytes;
};

}  // namespace ZqTflite
