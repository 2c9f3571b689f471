/*
 * Marks the current thread as opening read-only for a scope; nested scopes restore the outer
 * state.
 */
#include <core/recording/format/ZqReadOnlyOpening.h>

namespace {

thread_local bool tReadOnly = false;

}  // namespace

ZqReadOnlyOpening::ZqReadOnlyOpening() : mWasActive(tReadOnly) { tReadOnly = true; }

ZqReadOnlyOpening::~ZqReadOnlyOpening() { tReadOnly = mWasActive; }

bool ZqReadOnlyOpening::Active() { return tReadOnly; }
