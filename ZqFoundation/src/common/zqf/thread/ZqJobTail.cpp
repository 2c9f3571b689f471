/*
 * Marks a scope on the current thread; nested scopes restore the outer value.
 */
#include <zqf/thread/ZqJobTail.h>

namespace {

thread_local bool tInTail = false;

}  // namespace

ZqJobTail::ZqJobTail() : mOuter(tInTail) { tInTail = true; }

ZqJobTail::~ZqJobTail() { tInTail = mOuter; }

bool ZqJobTail::Active() { return tInTail; }
