/*
 * Publishes one host process-wide through an atomic pointer; a Scoped swaps its host in and puts
 * the previous one back.
 */
#include <shell/glue/ZQLApplicationHost.h>

#include <atomic>

namespace {

std::atomic<ZQLApplicationHost*> installed{nullptr};

}  // namespace

ZQLApplicationHost* ZQLApplicationHost::mainZqlApp() { return installed.load(); }

ZQLApplicationHost::Scoped::Scoped(ZQLApplicationHost& host) : mPrevious(installed.exchange(&host)) {}

ZQLApplicationHost::Scoped::~Scoped() { installed.store(mPrevious); }
