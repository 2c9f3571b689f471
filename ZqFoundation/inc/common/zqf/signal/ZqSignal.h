#pragma once

// The only public header that includes Boost.Signals2.

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <boost/signals2/signal.hpp>

// The system's signal: slots run synchronously on the thread that fires it.
template <typename Signature>
using ZqSignal = boost::signals2::signal<Signature>;

// The callables that connect to a ZqSignal of the same signature.
template <typename Signature>
using ZqSlot = typename boost::signals2::signal<Signature>::slot_type;
