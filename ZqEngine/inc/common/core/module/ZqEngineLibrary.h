#pragma once

// Identity of the engine library.
namespace core {

// The name of the engine library, "libZqEngine".
const char* EngineLibraryName();

}  // namespace core
