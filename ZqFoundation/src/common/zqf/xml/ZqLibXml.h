#pragma once

// Private: libxml2 is set up once per process before its first use (its global state is
// never torn down, so no parse or writer on another thread is disturbed).
namespace zqf::xml {
void EnsureLibraryInitialised();
}
