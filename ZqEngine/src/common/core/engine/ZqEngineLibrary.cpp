/*
 * Supplies the engine library's name as a string literal.
 */
#include <core/engine/ZqEngineLibrary.h>

namespace core {

const char* EngineLibraryName() { return "libZqEngine"; }

}  // namespace core
