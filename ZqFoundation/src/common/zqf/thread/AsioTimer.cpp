/*
 * Waits for a delay on a Boost.Asio loop and then calls one of two callbacks: onTimer on expiry,
 * onAbort when the wait is cancelled. They run from the loop, not inside StartTimer or Cancel, so
 * a callback can re-arm the timer without its own thread already holding the mutex. One wait is
 * pending at a time; starting again replaces it.
 */
#include <zqf/thread/AsioTimer.h>

#include <zqf/log/ZqLog.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <limits>
#include <mutex>

struct AsioTimer::Impl {
  explicit Impl(boost::asio::io_context& ioContext) : timer(ioContext) {}

  // The owner cancels while a callback on the loop re-arms: the timer object is not
  // thread-safe by itself.
  std::mutex mutex;
  boost::asio::steady_timer timer;
};

namespace {

constexpr const char* kHandlerSignature =
    "auto AsioTimer::StartTimer(std::chrono::nanoseconds, std::function<void ()>, std::function<void ()>)::(anonymous "
    "class)::operator()(const auto &) const [ec:auto = boost::system::error_code]";

using Clock = std::chrono::steady_clock;

// now + delay, saturated at the clock's limits.
Clock::time_point ExpiryAfter(std::chrono::nanoseconds delay) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  long long sum = 0;
  // A delay of nanoseconds::max() would wrap to a time in the past and fire at once; here it
  // becomes the latest time the clock can hold.
  if (__builtin_add_overflow(now, delay.count(), &sum)) {
    return delay.count() > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(sum)));
}

// Keeps a std::exception from a callback from leaving the loop's run().
void CallGuarded(const std::function<void()>& callback) {
  try {
    callback();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught exception: %s", kHandlerSignature, e.what());
  }
}

}  // namespace

AsioTimer::AsioTimer(boost::asio::io_context& ioContext) : impl_(std::make_unique<Impl>(ioContext)) {}

AsioTimer::~AsioTimer() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->timer.cancel();
}

void AsioTimer::StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer,
                           std::function<void()> onAbort) {
  const Clock::time_point expiry = ExpiryAfter(delay);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Setting the expiry cancels a pending wait, whose abort callback then runs.
  impl_->timer.expires_at(expiry);
  // The handler holds the two callbacks and nothing of the timer, so it can still run after the
  // AsioTimer is gone.
  impl_->timer.async_wait(
      [onTimer = std::move(onTimer), onAbort = std::move(onAbort)](const boost::system::error_code& error) {
        if (!error) {
          CallGuarded(onTimer);
        } else if (error == boost::asio::error::operation_aborted) {
          CallGuarded(onAbort);
        } else {
          ZqPrintError("%s got unexpected error: %s", kHandlerSignature, error.message().c_str());
        }
      });
}

bool AsioTimer::Cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // False also when the wait has already expired and its handler is queued: onTimer then still
  // runs.
  return impl_->timer.cancel() > 0;
}
