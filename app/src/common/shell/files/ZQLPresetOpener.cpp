/*
 * Holds one process-wide current opener; nested Scoped objects must end in reverse order to
 * restore it.
 */
#include <shell/files/ZQLPresetOpener.h>

namespace {
ZQLPresetOpener* gCurrent = nullptr;
}  // namespace

ZQLPresetOpener* ZQLPresetOpener::current() { return gCurrent; }

ZQLPresetOpener::Scoped::Scoped(ZQLPresetOpener& opener) : mPrevious(gCurrent) { gCurrent = &opener; }

ZQLPresetOpener::Scoped::~Scoped() { gCurrent = mPrevious; }
