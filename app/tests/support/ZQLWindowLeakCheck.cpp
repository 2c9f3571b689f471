// Linked into every test program of the window: the leak check at the exit of an address
// sanitizer build counts what the window's libraries keep for the whole process as kept, not
// leaked.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {

// Mesa's software driver is unloaded when the last display closes: what only its data still
// pointed to would count as leaked. It stays loaded until the program ends.
[[maybe_unused]] void* const kDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE | RTLD_GLOBAL);

}  // namespace

// The session bus connection Qt's D-Bus thread opens is never closed: libdbus's blocks of it are
// still held when the program ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
