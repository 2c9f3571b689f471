#include <core/ZqEngineLibrary.h>

namespace core {

const char* EngineLibraryName() { return "libZqEngine"; }

}  // namespace core
