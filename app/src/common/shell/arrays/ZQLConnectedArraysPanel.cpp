/*
 * Opens the connected arrays' web view through a function looked up at run time in a separately
 * loaded library. show() checks the folder, the sandbox conditions, the library and the symbol in
 * turn, and returns null at the first that fails.
 */
#include <shell/arrays/ZQLConnectedArraysPanel.h>

#include <shell/bridge/ZQLWebComponents.h>

#include <zqf/log/ZqLog.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// The web engine ends the whole program when it is started as root with its sandbox on.
bool WebEngineRefusesToStart() {
  if (::geteuid() != 0) return false;
  // Just the exact value "1" counts here; with "0" or "true" the flags below decide.
  const char* disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  if (disabled != nullptr && std::strcmp(disabled, "1") == 0) return false;
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  return flags == nullptr || std::strstr(flags, "--no-sandbox") == nullptr;
}

}  // namespace

QWidget* ZQLConnectedArraysPanel::show(ZQLPlaceholderView* container, std::shared_ptr<Session> session,
                                       ZqEngine* engine, bool relayed) {
  const std::filesystem::path folder = ZQLWebComponents::folder();
  if (folder.empty()) {
    ZqPrintError("No web components folder: the connected arrays cannot be shown");
    return nullptr;
  }
  if (WebEngineRefusesToStart()) {
    ZqPrintError(
        "The connected arrays' web view does not run as root with its sandbox (QTWEBENGINE_DISABLE_SANDBOX=1 "
        "turns the sandbox off): the arrays are listed by name");
    return nullptr;
  }
  if (!ZQLWebComponents::loadWebViewLibrary()) return nullptr;
  // RTLD_NOLOAD finds the library without loading it, but still adds a reference, which the
  // dlclose() below gives back.
  void* library = ::dlopen(ZQLWebComponents::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    ZqPrintError("The web view library %s is not loaded", ZQLWebComponents::kLibraryName);
    return nullptr;
  }
  // The cast is unchecked: the exported function must have exactly the signature of ShowFunction.
  auto open = reinterpret_cast<ShowFunction>(::dlsym(library, kShowSymbol));
  // The library stays loaded: ZQLWebComponents holds it.
  ::dlclose(library);
  if (open == nullptr) {
    ZqPrintError("The web view library has no %s", kShowSymbol);
    return nullptr;
  }
  // The session's address and the folder's text are valid during this call; the callee has to copy
  // what it keeps.
  return open(container, &session, engine, folder.c_str(), relayed);
}
