#include <core/module/ZqEngineLibrary.h>

namespace core {

const char* EngineLibraryName() { return "libZqEngine"; }

}  // namespace core
