#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>

namespace Api {

// One live subscription to a stream, made by the stream's factory. Destroying it ends the
// subscription: subclasses stop their sources in the destructor. The API may destroy it, and
// calls IsActive and Update, while holding its subscription lock, so neither the destructor nor
// Update may call the API's subscription operations.
class ExternalApiStreamSubscription {
 public:
  virtual ~ExternalApiStreamSubscription() = default;
  // Whether it still delivers; an inactive subscription is left out of listings and dropped.
  virtual bool IsActive() const = 0;
  // False unless a subclass supports Update.
  virtual bool SupportsUpdate() const { return false; }
  // Applies new parameters. Throws std::runtime_error "Update is not supported for this stream."
  // unless a subclass overrides it.
  virtual void Update(const ZqKeyValueList& parameters);
};

// A subscription that holds one connection to the signal that feeds it: active while that
// connection is connected; destroying it disconnects.
class ExternalApiStreamSubscriptionWrapper final : public ExternalApiStreamSubscription {
 public:
  explicit ExternalApiStreamSubscriptionWrapper(ZqScopedConnection connection) : connection_(std::move(connection)) {}
  bool IsActive() const override { return connection_.Connected(); }

 private:
  ZqScopedConnection connection_;
};

}  // namespace Api
