// Feeds arbitrary bytes to the reader of binary array descriptions as the block an array or a
// recording carries. Whatever it accepts must be a whole description: good, 16-bit samples, the
// very block kept, an outline, a camera and every element on its own channel.
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  std::unique_ptr<ArrayDescription> description;
  try {
    description = std::make_unique<ArrayDescription>(block, "VRC-Spiral64-0042", nullptr);
  } catch (const std::exception&) {
    return 0;
  }
  if (!description->Good() || description->GetSampleSize() != 2) __builtin_trap();
  if (description->GetBinaryRepresentation() != block) __builtin_trap();
  if (description->GetComponents(ArrayDescription::Component::Camera).empty()) __builtin_trap();
  description->GetArrayOutline();  // throws, and so fails the run, when there is none
  const auto& elements = description->GetMicrophoneElements();
  if (elements.size() != static_cast<size_t>(description->GetMicrophoneElementCount())) __builtin_trap();
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].enabled && elements[i].index != static_cast<int64_t>(i)) __builtin_trap();
  }
  return 0;
}
