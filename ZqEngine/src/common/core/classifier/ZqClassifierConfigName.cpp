#include <core/classifier/ZqClassifierConfigName.h>

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string GetClassifierConfigDisplayName(const ZqClassifierConfigName& name) {
  return std::visit(Overloaded{[](const TensorflowLiteConfig& builtIn) {
                                 return std::visit([](const auto& model) { return std::string(model.kDisplayName); },
                                                   builtIn);
                               },
                               [](const ZqClassifierCustomConfig& custom) { return custom.name; },
                               [](const ZqClassifierFullPathCustomConfig& custom) { return custom.path; }},
                    name);
}

std::string GetClassifierConfigModelName(const ZqClassifierConfigName& name) {
  return std::visit(Overloaded{[](const TensorflowLiteConfig& builtIn) {
                                 return std::visit([](const auto& model) { return std::string(model.kModelFileName); },
                                                   builtIn);
                               },
                               [](const ZqClassifierCustomConfig& custom) { return custom.name; },
                               [](const ZqClassifierFullPathCustomConfig& custom) { return custom.path; }},
                    name);
}
