#include <shell/panels/ZQLPastCrashCheck.h>

void ZQLCheckForPastCrashes() {}
