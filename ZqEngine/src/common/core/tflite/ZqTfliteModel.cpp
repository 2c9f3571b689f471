/*
 * Turns raw bytes or a file into a shared, read-only model, and hands one out only after its size,
 * identifier and flat buffer structure have been checked. FromFile merely reads the bytes and
 * passes them to FromBytes, so both routes end in the same checks. The model keeps the bytes it
 * was verified on.
 */
#include <core/tflite/ZqTfliteModel.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>

#include <flatbuffers/flatbuffers.h>

#include "tflite_schema_generated.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>

namespace ZqTflite {

namespace {

// Deeper nesting or more tables than any real model holds are refused, so that a hostile file
// cannot make the verifier work for long.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

}  // namespace

Model::Model(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

Model::~Model() = default;

const std::vector<uint8_t>& Model::GetBytes() const { return mBytes; }

std::shared_ptr<const Model> Model::FromBytes(std::vector<uint8_t> bytes) {
  // A flat buffer carries its identifier in bytes 4 to 7, behind the root offset, so the
  // identifier check below may not run on fewer than eight bytes.
  if (bytes.size() < 8) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: the buffer is too short for a model");
  }
  if (bytes.size() > kMaxModelBytes) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: the model is larger than 512 MiB");
  }
  if (!tflite::ModelBufferHasIdentifier(bytes.data())) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: the buffer does not carry the identifier TFL3");
  }
  flatbuffers::Verifier verifier(bytes.data(), bytes.size(), kMaxDepth, kMaxTables);
  if (!tflite::VerifyModelBuffer(verifier)) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: the flat buffer does not verify");
  }
  return std::shared_ptr<const Model>(new Model(std::move(bytes)));
}

std::shared_ptr<const Model> Model::FromFile(const std::filesystem::path& path) {
  // Opened at the end, so that tellg gives the size; seekg returns to the start before the read.
  ZqIfstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    ZqThrowErrno(errno, "ZqTflite: cannot read " + path.string());
  }
  const std::streamoff size = file.tellg();
  // Checked before the allocation, so an oversized file costs no memory.
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxModelBytes) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: the model is larger than 512 MiB");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    ZqThrowErrno(errno, "ZqTflite: cannot read " + path.string());
  }
  return FromBytes(std::move(bytes));
}

}  // namespace ZqTflite
