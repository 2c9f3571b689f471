#include <core/classifier/ZqClassifierConfigName.h>

#include <utility>

namespace {

template <std::size_t... Index>
std::vector<TensorflowLiteConfig> EveryKind(std::index_sequence<Index...>) {
  return {TensorflowLiteConfig(TensorflowLiteConfig::Variant(std::in_place_index<Index>))...};
}

}  // namespace

std::string TensorflowLiteConfig::Name() const {
  return std::visit([](const auto& kind) { return std::string(kind.kName); }, mKind);
}

std::string_view TensorflowLiteConfig::Path() const {
  return std::visit([](const auto& kind) { return kind.kPath; }, mKind);
}

std::vector<TensorflowLiteConfig> TensorflowLiteConfig::AllKinds() {
  return EveryKind(std::make_index_sequence<std::variant_size_v<Variant>>());
}

std::string ZqClassifierConfigName::Name() const {
  if (const auto* builtIn = std::get_if<TensorflowLiteConfig>(&AsVariant())) {
    return builtIn->Name();
  }
  if (const auto* custom = std::get_if<ZqClassifierCustomConfig>(&AsVariant())) {
    return custom->name;
  }
  return std::get<ZqClassifierFullPathCustomConfig>(AsVariant()).path;
}
