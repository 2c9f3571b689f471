#include <zqf/diagnostics/ZqDiagnosticsPhase.h>

#include <utility>

ZqDiagnosticsPhase::ZqDiagnosticsPhase(std::string identifier, std::string name, Function function)
    : identifier_(std::move(identifier)), info_(std::move(name)), function_(std::move(function)) {}

void ZqDiagnosticsPhase::operator()() {
  function_(info_);
  info_.ResolveResult();
}
