// Feeds arbitrary bytes as the flash sector of a camera mount's stored settings: blocks of 256
// bytes, the first beginning with the image's length. The mount has parameters of every kind
// and makes lens projections on request, nested as deep as the image asks. After the read (whole
// or failed part way) the mount describes itself as the settings window asks it to; the body
// copy reads the same image.
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/parameter/ConfigurableBinaryStore.h>
#include <zqf/parameter/Configurator.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace legacy;

namespace {

constexpr size_t kBlockSize = 256;
constexpr int kBlocksPerSector = 256;
constexpr const char* kProjectionId = "com.brellix.video.camera.LensProjection.Rectilinear projection";

// Makes lens projections (which may hold projections in turn) on request.
class ProjectionProvider : public SubConfigurableProvider {
 public:
  bool ProvideSubConfigurable(Configurable& parent, std::string name, std::string moduleName,
                              std::string moduleId) override {
    if (moduleId != kProjectionId) return false;
    made.push_back(std::make_unique<Configurator>(moduleId, moduleName, true));
    Configurator& projection = *made.back();
    projection.AddBoundedDoubleParameter("Focal length", 1, 0.5, 100, 2, "mm", "");
    projection.AddSubConfigurableProvider(*this);
    static_cast<Configurator&>(parent).AddSubConfigurable(name, projection, true);
    return true;
  }
  std::vector<std::unique_ptr<Configurator>> made;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The provider outlives the mount that refers to what it made.
  ProjectionProvider provider;
  Configurator mount("com.brellix.CameraLens", "Camera mount", false);
  mount.AddBoundedDoubleParameter("Rotation around y-axis", 0, -180, 180, 2, "deg", "");
  mount.AddBooleanParameter("Mirrored", false, "");
  mount.AddStringParameter("Serial", "");
  mount.AddTextParameter("Notes", "");
  mount.AddDateTimeParameter("Calibrated", ZqDateTime(0.0));
  mount.AddEnumeratedListParameter("Orientation", "");
  mount.AddEnumeratedListParameterEntry("Orientation", "Upright");
  mount.AddEnumeratedListParameterEntry("Orientation", "Upside down");
  mount.AddSubConfigurableProvider(provider);

  // Blocks past the data fail to read; the last one is padded with erased bytes.
  auto readBlock = [data, size](int, int, int index) -> std::shared_ptr<ZqDataBlock> {
    const size_t begin = static_cast<size_t>(index) * kBlockSize;
    if (index < 0 || begin >= size) return nullptr;
    std::string block(kBlockSize, '\xff');
    std::copy(data + begin, data + std::min(size, begin + kBlockSize), block.begin());
    return ZqHeapDataBlock::CreateFromString(block);
  };
  try {
    ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount, readBlock, 0, kBlocksPerSector);
  } catch (const std::exception&) {
  }
  try {
    mount.GetJsonRepresentation();
  } catch (const std::exception&) {
  }

  if (size > 4) {
    std::istringstream body(std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
    try {
      ConfigurableBinaryStore::ReadConfigurableToString(body);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
