#include <shell/theme/ZQLThemeManager.h>

#include <shell/theme/ZQLDefaultTheme.h>

#include <mutex>

namespace {

std::once_flag guard;
// Never released: views may read the theme until the process ends.
ZQLAppTheme* slot = nullptr;

}  // namespace

const ZQLAppTheme& ZQLThemeManager::currentTheme() {
  std::call_once(guard, [] { slot = new ZQLDefaultTheme(); });
  return *slot;
}

void ZQLThemeManager::setTheme(std::unique_ptr<ZQLAppTheme> theme) {
  std::call_once(guard, [&theme] { slot = theme.release(); });
}
