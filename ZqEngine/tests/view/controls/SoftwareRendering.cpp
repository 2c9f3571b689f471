// The frames of these tests are compared with golden images made on Mesa's llvmpipe: the tests
// draw on it on every machine, also where a GPU would be found, before any context is made.
// Under the thread sanitizer llvmpipe draws on the calling thread: its worker threads
// synchronise inside the uninstrumented driver, where the sanitizer cannot see it.
#include <cstdlib>

namespace software_rendering {

namespace {

const bool kSoftwareRendering = ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) == 0;
#if defined(__SANITIZE_THREAD__)
const bool kDrawOnTheCallingThread = ::setenv("LP_NUM_THREADS", "0", 0) == 0;
#endif

}  // namespace

}  // namespace software_rendering
