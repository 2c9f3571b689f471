#include <core/ZqEngineLibrary.h>

#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::printf("Velmark-Ruvodezu-Camera (%s)\n", core::EngineLibraryName());
  return 0;
}
