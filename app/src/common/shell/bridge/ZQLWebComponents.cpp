/*
 * Opens web-based windows through entry points that are looked up at run time in a separate
 * library. Both open functions load that library on first use through loadWebViewLibrary, resolve
 * their symbol with dlsym, and answer a failure with a log line and false. The web components
 * folder and an optional replacement for the server-configuration entry are state shared by the
 * whole process; the two scoped classes set them and put the former value back when they end.
 */
#include <shell/bridge/ZQLWebComponents.h>

#include <zqf/log/ZqLog.h>

#include <dlfcn.h>

#include <string>
#include <utility>

namespace {

std::filesystem::path gFolder;
void* gLibrary = nullptr;
ZQLWebComponents::OpenServerConfigFunction gServerConfigEntry = nullptr;

}  // namespace

std::filesystem::path ZQLWebComponents::folder() { return gFolder; }

// The initializer saves the current folder before the body overwrites it, so scopes can nest as
// long as they end in reverse order.
ZQLWebComponents::ScopedFolder::ScopedFolder(std::filesystem::path folder) : mPrevious(std::move(gFolder)) {
  gFolder = std::move(folder);
}

ZQLWebComponents::ScopedFolder::~ScopedFolder() { gFolder = std::move(mPrevious); }

ZQLWebComponents::ScopedServerConfigEntry::ScopedServerConfigEntry(OpenServerConfigFunction open)
    : mPrevious(std::exchange(gServerConfigEntry, open)) {}

ZQLWebComponents::ScopedServerConfigEntry::~ScopedServerConfigEntry() { gServerConfigEntry = mPrevious; }

bool ZQLWebComponents::loadWebViewLibrary() {
  // The handle is never closed here, so later calls return at once. A failed load leaves it null,
  // and the next call tries again.
  if (gLibrary != nullptr) return true;
  // Beside the library that holds this code, as the build lays them out.
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&ZQLWebComponents::loadWebViewLibrary), &self) == 0 ||
      self.dli_fname == nullptr) {
    ZqPrintError("Cannot find the folder of the web view library");
    return false;
  }
  const std::filesystem::path path = std::filesystem::path(self.dli_fname).parent_path() / kLibraryName;
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
  // library's symbols out of the global scope, so the entries must be looked up through this
  // handle.
  gLibrary = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (gLibrary == nullptr) {
    // dlerror may return null, which must not reach a %s.
    const char* error = ::dlerror();
    ZqPrintError("Cannot load the web view library %s: %s", path.c_str(), error == nullptr ? "" : error);
    return false;
  }
  return true;
}

bool ZQLWebComponents::webViewLibraryLoaded() {
  // RTLD_NOLOAD loads nothing and gives a handle only if the library is already resident. That
  // handle still counts as a reference, so it is closed again.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr || gLibrary != nullptr;
}

bool ZQLWebComponents::openSourceGroupingWindow(QWidget* parent, std::shared_ptr<Session> session, ZqEngine* engine) {
  if (gFolder.empty()) {
    ZqPrintError("No web components folder: the source-grouping window cannot open");
    return false;
  }
  if (!loadWebViewLibrary()) return false;
  auto open = reinterpret_cast<OpenSourceGroupingFunction>(::dlsym(gLibrary, kOpenSourceGroupingSymbol));
  if (open == nullptr) {
    ZqPrintError("The web view library has no %s", kOpenSourceGroupingSymbol);
    return false;
  }
  // The entry receives the address of this function's own shared_ptr, which is valid only until
  // the call returns.
  open(parent, &session, engine, gFolder.c_str());
  return true;
}

bool ZQLWebComponents::openServerConfigWindow(QWidget* parent, const ServerConfigRequest& request) {
  // A replacement entry is tried first, so with one set the library is not loaded at all.
  if (gServerConfigEntry != nullptr) {
    gServerConfigEntry(parent, &request);
    return true;
  }
  if (!loadWebViewLibrary()) return false;
  auto open = reinterpret_cast<OpenServerConfigFunction>(::dlsym(gLibrary, kOpenServerConfigSymbol));
  if (open == nullptr) {
    ZqPrintError("The web view library has no %s", kOpenServerConfigSymbol);
    return false;
  }
  open(parent, &request);
  return true;
}
