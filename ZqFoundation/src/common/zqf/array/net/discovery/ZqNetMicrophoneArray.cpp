#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>

#include <mutex>
#include <stdexcept>

namespace {

std::mutex gGenerationsMutex;
ZqNetMicrophoneArrayGenerations gGenerations;

ZqNetMicrophoneArrayGenerations InstalledGenerations() {
  std::lock_guard<std::mutex> lock(gGenerationsMutex);
  return gGenerations;
}

}  // namespace

ZqNetMicrophoneArray::Generation ZqNetMicrophoneArray::GenerationOf(const NetworkArrayInformation& information) {
  if (information.address == "10.0.0.201" && !information.arrayType.empty() && information.arrayType[0] == 'C') {
    return Generation::First;
  }
  return Generation::Second;
}

std::unique_ptr<ZqNetMicrophoneArray> ZqNetMicrophoneArray::CreateMicrophoneArray(NetworkArrayInformation information) {
  const ZqNetMicrophoneArrayGenerations generations = InstalledGenerations();
  const bool first = GenerationOf(information) == Generation::First;
  const ZqNetMicrophoneArrayGenerations::Factory& create = first ? generations.createFirst : generations.createSecond;
  if (!create) {
    throw std::runtime_error(std::string("No device of network array generation ") + (first ? "1" : "2") +
                             " installed");
  }
  return create(information);
}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqNetMicrophoneArray::ListSupportedArrays() {
  const ZqNetMicrophoneArrayGenerations generations = InstalledGenerations();
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> list;
  for (const ZqNetMicrophoneArrayGenerations::Lister* lister : {&generations.listFirst, &generations.listSecond}) {
    if (!*lister) continue;
    for (auto& parameters : (*lister)()) list.push_back(std::move(parameters));
  }
  return list;
}

void ZqNetMicrophoneArray::MarkArrayForRediscovery() { mMarkedForRediscovery = true; }

bool ZqNetMicrophoneArray::ArrayMarkedForRediscovery() const { return mMarkedForRediscovery; }

void ZqNetMicrophoneArray::AddTransitTime(ZqTimeInterval) {}

ZqScopedNetMicrophoneArrayGenerations::ZqScopedNetMicrophoneArrayGenerations(
    ZqNetMicrophoneArrayGenerations generations) {
  std::lock_guard<std::mutex> lock(gGenerationsMutex);
  mPrevious = std::move(gGenerations);
  gGenerations = std::move(generations);
}

ZqScopedNetMicrophoneArrayGenerations::~ZqScopedNetMicrophoneArrayGenerations() {
  std::lock_guard<std::mutex> lock(gGenerationsMutex);
  gGenerations = std::move(mPrevious);
}
