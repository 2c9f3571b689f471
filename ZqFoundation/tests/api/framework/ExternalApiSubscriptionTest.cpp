// Stream subscriptions of one API instance: creation within the limit, identifiers, updates,
// inactive subscriptions, their messages, and all of it from several threads at once.
#include <zqf/api/framework/ExternalApi.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace external_api_subscription_test {

namespace {

using Api::AccessLevel;
using Api::SubscriptionIdentifier;
using apitest::ApiMessageRecorder;
using apitest::JsonText;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// A subscription that the test switches off, that may support updates and that counts its end.
class TestSubscription final : public Api::ExternalApiStreamSubscription {
 public:
  // The counter is shared, so it can still be read after the subscription and the API are gone.
  TestSubscription(bool updatable, std::shared_ptr<std::atomic<int>> ended)
      : updatable_(updatable), ended_(std::move(ended)) {}
  // Runs when the last share is released. A test that keeps a share of its own delays the count.
  ~TestSubscription() override { ++*ended_; }
  bool IsActive() const override { return active; }
  bool SupportsUpdate() const override { return updatable_; }
  // Throws before storing, so updates holds only the parameters that were accepted.
  void Update(const ZqKeyValueList& parameters) override {
    if (parameters.HasKey("refuse")) throw std::runtime_error("refused by the source");
    updates.push_back(parameters);
  }
  // Atomic because the test may switch it off while the API asks from another thread.
  std::atomic<bool> active{true};
  std::vector<Obj> updates;

 private:
  const bool updatable_;
  std::shared_ptr<std::atomic<int>> ended_;
};

// Only "rate" is typed. Parameters the schema does not name, such as "a" or "refuse", pass
// validation, and the update test relies on that.
Obj RateSchema() { return Obj{{"properties", Obj("rate", Obj("type", "number"))}, {"type", "object"}}; }

Api::StreamDocumentation Documented(Obj parameters) {
  return {"A stream of the tests", Api::CommandCategory("Sensor"), std::move(parameters), Obj("type", "object")};
}

// An API with the streams "Counter" (updatable), "Fixed" (not), "Broken" (its factory fails),
// "Empty" (its factory gives nothing) and "Private" (level 100).
struct Streams {
  // The level is that of the API instance, while each stream below sets the level it needs. The
  // factories capture this, so a Streams must stay where it was built.
  Streams(AccessLevel level, std::size_t maxSubscriptions, const std::string& streamWord = "stream")
      : api(level, "Streams", "", streamWord, maxSubscriptions) {
    for (const auto& [name, updatable] :
         std::vector<std::pair<std::string, bool>>{{"Counter", true}, {"Fixed", false}}) {
      api.RegisterStream(
          name,
          [this, updatable = updatable](Obj parameters,
                                        const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
            // Made outside the lock, which covers only the three lists. These grow together under
            // one lock, so the same index gives the subscription, its writer and its parameters.
            auto subscription = std::make_shared<TestSubscription>(updatable, ended);
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(subscription);
            writers.push_back(writer);
            given.push_back(std::move(parameters));
            return subscription;
          },
          Documented(RateSchema()), AccessLevel::ReadOnly);
    }
    // The return type is spelled out because a body that only throws would be deduced as void.
    api.RegisterStream(
        "Broken",
        [](Obj, const auto&) -> std::shared_ptr<Api::ExternalApiStreamSubscription> {
          throw std::runtime_error("the source is gone");
        },
        Documented({}), AccessLevel::ReadOnly);
    api.RegisterStream(
        "Empty", [](Obj, const auto&) { return std::shared_ptr<Api::ExternalApiStreamSubscription>(); }, Documented({}),
        AccessLevel::ReadOnly);
    // Not recorded in the lists, so it does not shift the indexes that tests pass to Made.
    api.RegisterStream(
        "Private", [this](Obj, const auto&) { return std::make_shared<TestSubscription>(false, ended); },
        Documented({}), AccessLevel::Extended);
  }
  // Returns a share taken under the lock, so the caller can use the subscription while factories
  // add others.
  std::shared_ptr<TestSubscription> Made(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return made.at(index);
  }
  // Sorted, so that tests need not rely on the order in which the API lists its subscriptions.
  // Identifiers that are numbers appear as text here.
  std::vector<std::string> ActiveIds() const {
    std::vector<std::string> ids;
    for (const auto& description : api.GetActiveSubscriptions()) {
      ids.push_back(Api::SubscriptionIdentifierText(description.id));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // A test can copy this pointer and go on reading the count after the Streams is destroyed.
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  std::mutex mutex;
  std::vector<std::shared_ptr<TestSubscription>> made;
  std::vector<std::shared_ptr<Api::ExternalApiStreamWriterInstance>> writers;
  std::vector<Obj> given;
  // Declared last and so destroyed first, while the mutex and the lists used by its factories
  // still exist.
  Api::ExternalApi api;
};

TEST(ExternalApiSubscriptionTest, TheLimitCountsActiveSubscriptionsOnly) {
  Streams streams(AccessLevel::ReadOnly, 2);
  streams.api.InitSubscription("Counter", "a", {});
  streams.api.InitSubscription("Counter", "b", {});
  EXPECT_EQ(ZqErrorText([&] { streams.api.InitSubscription("Counter", "c", {}); }),
            "Error initializing stream Counter: Maximum number of subscriptions reached");
  // Stopping frees a place at once: with a limit of 2, "c" now fits beside "b".
  streams.api.StopSubscription("a");
  streams.api.InitSubscription("Counter", "c", {});
  ZqLogCapture log;
  // Index 1 is "b", the second subscription made.
  streams.Made(1)->active = false;
  EXPECT_EQ(streams.ActiveIds(), std::vector<std::string>{"c"});
  streams.api.InitSubscription("Fixed", "d", {});
  // "d" fits because creating it drops the inactive "b" first. The count of one also covers the
  // listing above, which hides "b" without logging that it was pruned.
  EXPECT_EQ(log.CountAt(1, "DEBUGGING: Pruning inactive subscription: b"), 1u);
  EXPECT_EQ(streams.ActiveIds(), (std::vector<std::string>{"c", "d"}));

  // A limit of zero allows no subscription at all; it does not mean unlimited.
  Streams none(AccessLevel::ReadOnly, 0);
  EXPECT_EQ(ZqErrorText([&] { none.api.InitSubscription("Counter", 1, {}); }),
            "Error initializing stream Counter: Maximum number of subscriptions reached");
}

TEST(ExternalApiSubscriptionTest, IdentifiersAreUniqueByKindAndValue) {
  Streams streams(AccessLevel::ReadOnly, 10);
  streams.api.InitSubscription("Counter", "1", {});
  // Identifiers are unique across the whole API, not within a stream: "Fixed" cannot reuse one
  // held by "Counter".
  EXPECT_EQ(ZqErrorText([&] { streams.api.InitSubscription("Fixed", "1", {}); }),
            "Error initializing stream Fixed: A subscription with id '1' already exists.");
  // The number 1 and the text "1" are different identifiers, although the error texts print both
  // as '1'.
  streams.api.InitSubscription("Counter", 1, {});
  EXPECT_EQ(ZqErrorText([&] { streams.api.InitSubscription("Counter", 1, {}); }),
            "Error initializing stream Counter: A subscription with id '1' already exists.");
  EXPECT_EQ(streams.api.GetActiveSubscriptions().size(), 2u);
  streams.api.StopSubscription("1");
  const auto left = streams.api.GetActiveSubscriptions();
  ASSERT_EQ(left.size(), 1u);
  // Stopping the text "1" left the number 1 in place.
  EXPECT_EQ(left[0].id, SubscriptionIdentifier(1));
  EXPECT_EQ(ZqErrorText([&] { streams.api.StopSubscription("1"); }), "No stream with id '1' was found.");
}

TEST(ExternalApiSubscriptionTest, ARefusedCreationLeavesNothingBehind) {
  struct Case {
    const char* stream;
    Obj parameters;
    AccessLevel level;
    std::string error;
  };
  // Errors from the factory, and the lack of a subscription, get the prefix "Error initializing
  // stream". An unknown name, a low level and bad parameters are reported without it.
  const std::vector<Case> cases = {
      {"Nothing", {}, AccessLevel::Extended, "Unknown stream: Nothing"},
      {"Private", {}, AccessLevel::Admin, "Too low access level to initialize stream: Private"},
      {"Counter", Obj("rate", "fast"), AccessLevel::ReadOnly,
       "Json schema validation failed\nType error(s): rate (expected number got string).\n"},
      {"Broken", {}, AccessLevel::ReadOnly, "Error initializing stream Broken: the source is gone"},
      {"Empty", {}, AccessLevel::ReadOnly, "Error initializing stream Empty: The stream gave no subscription"},
  };
  for (const Case& c : cases) {
    // With a limit of 1, anything left over from the refused creation would block the next one.
    Streams streams(c.level, 1);
    EXPECT_EQ(ZqErrorText([&] { streams.api.InitSubscription(c.stream, "x", c.parameters); }), c.error) << c.stream;
    // Neither a reservation nor an entry is left: the identifier and the one place are free.
    streams.api.InitSubscription("Counter", "x", Obj("rate", 1));
    EXPECT_EQ(streams.ActiveIds(), std::vector<std::string>{"x"});
  }
}

TEST(ExternalApiSubscriptionTest, AnIdentifierIsReservedWhileItsFactoryRuns) {
  Api::ExternalApi api(AccessLevel::ReadOnly, "Slow", "", "stream", 4);
  // Two signals fix the order of the threads: entered says that the factory is running, release
  // lets it finish.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto ended = std::make_shared<std::atomic<int>>(0);
  api.RegisterStream(
      "Slow",
      [&](Obj, const auto&) {
        // A promise can be set only once, so a second run of the factory would throw here. The
        // refused creation must be turned away before it gets this far.
        entered.set_value();
        released.wait();
        return std::make_shared<TestSubscription>(false, ended);
      },
      Documented({}), AccessLevel::ReadOnly);
  std::thread first([&] { api.InitSubscription("Slow", "id", {}); });
  // Without this wait the creation below could come first and then block in the factory, since
  // release is set only later.
  entered.get_future().wait();
  // Returns while the first factory is still waiting, so the API does not make other calls wait
  // for a running factory.
  EXPECT_EQ(ZqErrorText([&] { api.InitSubscription("Slow", "id", {}); }),
            "Error initializing stream Slow: A subscription with id 'id' already exists.");
  // A reservation is not counted as active, nor listed.
  EXPECT_TRUE(api.GetActiveSubscriptions().empty());
  EXPECT_EQ(ZqErrorText([&] { api.StopSubscription("id"); }), "No stream with id 'id' was found.");
  release.set_value();
  // Only after the join is the first creation certain to be complete and the subscription listed.
  first.join();
  EXPECT_EQ(api.GetActiveSubscriptions().size(), 1u);
}

TEST(ExternalApiSubscriptionTest, AnUpdateMergesOverTheStoredParameters) {
  Streams streams(AccessLevel::ReadOnly, 4);
  streams.api.InitSubscription("Counter", "u", Obj{{"a", 1}, {"b", 3}});
  // The source receives the complete merged set, not just the change: a=2 over {a: 1, b: 3} gives
  // {a: 2, b: 3}.
  streams.api.UpdateSubscription("u", Obj("a", 2));
  EXPECT_EQ(JsonText(streams.Made(0)->updates.at(0)), R"({"a":2,"b":3})");
  EXPECT_EQ(JsonText(streams.api.GetActiveSubscriptions().at(0).parameters), R"({"a":2,"b":3})");
  // Fails on the schema, before the source is asked.
  EXPECT_EQ(ZqErrorText([&] { streams.api.UpdateSubscription("u", Obj("rate", "fast")); }),
            "Json schema validation failed\nType error(s): rate (expected number got string).\n");
  // "refuse" passes the schema, so this error comes from the subscription itself.
  EXPECT_EQ(ZqErrorText([&] { streams.api.UpdateSubscription("u", Obj("refuse", true)); }), "refused by the source");
  // Neither failed update changed the stored parameters: merged values are kept only once the
  // source has accepted them.
  EXPECT_EQ(JsonText(streams.api.GetActiveSubscriptions().at(0).parameters), R"({"a":2,"b":3})");

  streams.api.InitSubscription("Fixed", 7, Obj("rate", 1));
  EXPECT_EQ(ZqErrorText([&] { streams.api.UpdateSubscription(7, Obj("rate", 2)); }),
            "Stream 'Fixed' does not support updating.");
  EXPECT_EQ(ZqErrorText([&] { streams.api.UpdateSubscription("none", {}); }), "No stream with id 'none' was found.");
  // The base refuses updates by itself.
  TestSubscription* base = streams.Made(1).get();
  // The qualified name calls the base version directly, past the override in TestSubscription.
  EXPECT_EQ(ZqErrorText([&] { base->Api::ExternalApiStreamSubscription::Update({}); }),
            "Update is not supported for this stream.");
}

TEST(ExternalApiSubscriptionTest, AnInactiveSubscriptionIsListedNoMoreAndDroppedLater) {
  Streams streams(AccessLevel::ReadOnly, 4);
  streams.api.InitSubscription("Counter", "gone", {});
  streams.api.InitSubscription("Counter", "here", {});
  streams.Made(0)->active = false;
  // Hidden from the list by its state alone; the entry is still there, as the stop below shows.
  EXPECT_EQ(streams.ActiveIds(), std::vector<std::string>{"here"});
  // Stopping does not prune: the inactive one can still be stopped.
  streams.api.StopSubscription("gone");
  streams.Made(1)->active = false;
  ZqLogCapture log;
  // An update, unlike a stop, first drops inactive subscriptions, so "here" is already gone when
  // it is looked up.
  EXPECT_EQ(ZqErrorText([&] { streams.api.UpdateSubscription("here", {}); }), "No stream with id 'here' was found.");
  EXPECT_EQ(log.CountAt(1, "DEBUGGING: Pruning inactive subscription: here"), 1u);
}

TEST(ExternalApiSubscriptionTest, StreamMessagesNameTheirStreamUnderTheWordStream) {
  for (const std::string word : {"stream", "topic"}) {
    Streams streams(AccessLevel::ReadOnly, 4, word);
    ApiMessageRecorder recorder(streams.api);
    streams.api.InitSubscription("Counter", "a", Obj("rate", 2));
    streams.api.InitSubscription("Counter", 5, {});
    EXPECT_EQ(JsonText(streams.given.at(0)), R"({"rate":2})");
    // The recorder is connected and accepts each message, so the writer reports it as sent.
    EXPECT_TRUE(streams.writers.at(0)->SendStream(Obj("n", 1)).WasSent());
    streams.writers.at(1)->SendError("the source stopped");
    // The name of the stream appears only when the API's word is "stream". With "topic" the
    // message has no name, and the client knows the source by "streamId" alone.
    const std::string name = word == "stream" ? R"("stream":"Counter",)" : "";
    // The identifier keeps its kind: "a" is written as text and 5 as a number.
    EXPECT_EQ(recorder.Texts(),
              (std::vector<std::string>{R"({"ok":true,)" + name + R"("streamId":"a","data":{"n":1}})",
                                        R"({"ok":false,)" + name + R"("streamId":5,"error":"the source stopped"})"}))
        << word;
  }
}

TEST(ExternalApiSubscriptionTest, DescriptionsPrintAsText) {
  std::ostringstream text;
  text << Api::SubscriptionDescription{"Counter", "a", Obj("rate", 1)} << " "
       << Api::SubscriptionDescription{"Fixed", 12, {}};
  // Here a whole number prints as 1.0, unlike in JsonText, which writes it as 1.
  EXPECT_EQ(text.str(), R"(SubscriptionDescription(Counter, a, {"rate":1.0}) SubscriptionDescription(Fixed, 12, {}))");
}

TEST(ExternalApiSubscriptionTest, IdentifiersConvertToAndFromValues) {
  EXPECT_EQ(Api::SubscriptionIdentifierToZqValue("7"), ZqValue("7"));
  EXPECT_EQ(Api::SubscriptionIdentifierToZqValue(7), ZqValue(7));
  EXPECT_EQ(Api::SubscriptionIdentifierFromZqValue(ZqValue("7")), SubscriptionIdentifier("7"));
  // A fraction is rounded, not cut off: 6.5 becomes 7.
  EXPECT_EQ(Api::SubscriptionIdentifierFromZqValue(ZqValue(6.5)), SubscriptionIdentifier(7));
  // The lowest 32-bit value is still accepted.
  EXPECT_EQ(Api::SubscriptionIdentifierFromZqValue(ZqValue(-2147483648.0)), SubscriptionIdentifier(INT32_MIN));
  EXPECT_EQ(ZqErrorText([] { Api::SubscriptionIdentifierFromZqValue(ZqValue(true)); }),
            "Invalid SubscriptionIdentifier type: Boolean");
  EXPECT_EQ(ZqErrorText([] { Api::SubscriptionIdentifierFromZqValue(ZqValue(Obj())); }),
            "Invalid SubscriptionIdentifier type: KeyValueList");
  // 3000000000 is above the 32-bit maximum of 2147483647 and is refused, not wrapped round to
  // another identifier.
  EXPECT_EQ(ZqErrorText([] { Api::SubscriptionIdentifierFromZqValue(ZqValue(3e9)); }),
            "Subscription identifier out of range: 3000000000");
}

TEST(ExternalApiSubscriptionTest, TheApiEndsItsSubscriptionsWhenItGoes) {
  auto streams = std::make_unique<Streams>(AccessLevel::ReadOnly, 4);
  // Copied out so that the counter outlives the Streams.
  const auto ended = streams->ended;
  streams->api.InitSubscription("Counter", "a", {});
  streams->api.InitSubscription("Fixed", "b", {});
  // Gives up the test's own shares. Otherwise the subscriptions would live on after the API let go
  // of them, and the counts below would come too late.
  streams->made.clear();
  streams->api.StopSubscription("a");
  EXPECT_EQ(*ended, 1);
  streams.reset();
  EXPECT_EQ(*ended, 2);
}

TEST(ExternalApiSubscriptionTest, AWrapperIsActiveWhileItsConnectionLasts) {
  ZqSignal<void(int)> source;
  int delivered = 0;
  auto wrapper = std::make_unique<Api::ExternalApiStreamSubscriptionWrapper>(
      ZqConnection(source.connect([&](int n) { delivered += n; })));
  source(2);
  EXPECT_TRUE(wrapper->IsActive());
  EXPECT_FALSE(wrapper->SupportsUpdate());
  // The source ends the connection here, and the wrapper notices without being told.
  source.disconnect_all_slots();
  EXPECT_FALSE(wrapper->IsActive());
  auto again = std::make_unique<Api::ExternalApiStreamSubscriptionWrapper>(
      ZqConnection(source.connect([&](int n) { delivered += n; })));
  // Destroying the wrapper disconnects its slot, so the 5 sent next is not delivered and the total
  // stays at 2.
  again.reset();
  source(5);
  EXPECT_EQ(delivered, 2);
}

// Clients open and close subscriptions on several threads while the sources send from theirs.
TEST(ExternalApiSubscriptionTest, SubscriptionsOpenSendAndStopFromManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  // Each thread holds at most two subscriptions at a time, its own and a shared one, so the limit
  // of 12 is never reached. The only refusal that can occur is a duplicate identifier.
  Streams streams(AccessLevel::ReadOnly, kThreads * 2);
  ApiMessageRecorder recorder(streams.api);
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const SubscriptionIdentifier own = "t" + std::to_string(t);
        streams.api.InitSubscription("Counter", own, Obj("rate", round));
        // Every thread also races the others for one shared identifier.
        try {
          streams.api.InitSubscription("Fixed", round, {});
          // Reached only by the thread whose creation succeeded; a refused one goes to the
          // handler, so no thread stops a subscription it did not make.
          streams.api.StopSubscription(round);
        } catch (const std::runtime_error& error) {
          EXPECT_EQ(std::string(error.what()), "Error initializing stream Fixed: A subscription with id '" +
                                                   std::to_string(round) + "' already exists.");
        }
        std::shared_ptr<Api::ExternalApiStreamWriterInstance> writer;
        {
          // Factories on other threads may be adding writers at this moment.
          std::lock_guard<std::mutex> lock(streams.mutex);
          // May belong to another thread's subscription, even one that has been stopped since.
          // Sending through it must still work.
          writer = streams.writers.back();
        }
        if (writer->SendStream(Obj("round", round)).WasSent()) ++sent;
        streams.api.UpdateSubscription(own, Obj("rate", round + 1));
        (void)streams.api.GetActiveSubscriptions();
        streams.api.StopSubscription(own);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(recorder.Count(), static_cast<std::size_t>(sent.load()));
  // All 6 * 40 = 240 sends succeeded, whichever writer was used, and the recorder saw each one
  // exactly once.
  EXPECT_EQ(sent, kThreads * kRounds);
  // Every subscription made was also stopped, so neither entries nor reservations show up as
  // active.
  EXPECT_TRUE(streams.api.GetActiveSubscriptions().empty());
}

}  // namespace

}  // namespace external_api_subscription_test
