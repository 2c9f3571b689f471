#include <zqf/array/description/ZqSensorStream.h>

#include <stdexcept>
#include <string>

namespace {

void RequireLive(const ZqSensorStreamIndex& index, const char* accessor) {
  if (!index.live) {
    throw std::runtime_error(std::string(accessor) + ": Live use only api");
  }
}

}  // namespace

double ZqSensorStreamIndex::AValue() const {
  RequireLive(*this, "AValue");
  return aValue;
}

double ZqSensorStreamIndex::BValue() const {
  RequireLive(*this, "BValue");
  return bValue;
}

bool ZqSensorStreamIndex::BigEndian() const {
  RequireLive(*this, "BigEndian");
  return bigEndian;
}

double ZqSensorStreamIndex::DefaultValue() const {
  RequireLive(*this, "DefaultValue");
  return defaultValue;
}

uint32_t ZqSensorStreamIndex::CallbackId() const {
  RequireLive(*this, "CallbackId");
  return static_cast<uint32_t>(contentId) + 256u * static_cast<uint32_t>(callbackByteA) +
         65536u * static_cast<uint32_t>(callbackByteB);
}
