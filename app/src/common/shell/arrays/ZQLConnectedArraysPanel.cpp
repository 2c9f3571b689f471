#include <shell/arrays/ZQLConnectedArraysPanel.h>

#include <shell/bridge/ZQLWebComponents.h>

#include <zqf/log/ZqLog.h>

#include <dlfcn.h>

#include <filesystem>

QWidget* ZQLConnectedArraysPanel::show(ZQLPlaceholderView* container, std::shared_ptr<Session> session,
                                       ZqEngine* engine, bool relayed) {
  const std::filesystem::path folder = ZQLWebComponents::folder();
  if (folder.empty()) {
    ZqPrintError("No web components folder: the connected arrays cannot be shown");
    return nullptr;
  }
  if (!ZQLWebComponents::loadWebViewLibrary()) return nullptr;
  void* library = ::dlopen(ZQLWebComponents::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    ZqPrintError("The web view library %s is not loaded", ZQLWebComponents::kLibraryName);
    return nullptr;
  }
  auto open = reinterpret_cast<ShowFunction>(::dlsym(library, kShowSymbol));
  // The library stays loaded: ZQLWebComponents holds it.
  ::dlclose(library);
  if (open == nullptr) {
    ZqPrintError("The web view library has no %s", kShowSymbol);
    return nullptr;
  }
  return open(container, &session, engine, folder.c_str(), relayed);
}
