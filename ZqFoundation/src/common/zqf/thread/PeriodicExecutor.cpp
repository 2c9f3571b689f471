/*
 * Calls a function periodically on one thread of its own. The state made here is kept alive by its
 * pending timer alone, so Start() must arm it before the local pointer goes.
 */
#include <zqf/thread/PeriodicExecutor.h>

#include <zqf/thread/AsioTimer.h>

#include "AsioExecutionScope.h"
#include "PeriodicExecutorSharedState.h"

PeriodicExecutor::PeriodicExecutor(std::chrono::milliseconds period, std::function<void()> function)
    : scope_(std::make_shared<AsioExecutionScope>(1, [&](boost::asio::io_context& ioContext) {
        auto state = std::make_shared<PeriodicExecutorSharedState>(std::make_unique<AsioTimer>(ioContext), period,
                                                                   std::move(function));
        state->Start();
      })) {}

PeriodicExecutor::~PeriodicExecutor() = default;
