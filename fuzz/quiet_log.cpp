// Every fuzz target runs without log lines: the readers' warnings about bad input would drown
// the fuzzer's own output. libFuzzer calls this before the first input, and so does the replay.
#include <zqf/log/ZqLog.h>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  ZqPrintSetConsoleLevel(0);
  return 0;
}
