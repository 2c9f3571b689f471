/*
 * Drives ZqClassifierTensorflow with small fixture models in two modes: synchronous, where
 * Classify does all the work on the caller's thread, and threaded, where blocks go from the caller
 * to a pre-processing thread and tensors from there to a classifier thread. FakeStep takes the
 * place of the pre-processing and notes what reaches it, Records collects the emitted results, and
 * Gate holds a thread at a known point so that a queue fills by an exact count. Handlers are
 * connected before the first Classify, since a result emitted earlier would be lost to them.
 */
#include <core/classifier/ZqClassifierTensorflow.h>
#include <core/features/Pipeline.h>

#include "tflite/TfliteFixtures.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq_classifier_tensorflow_test {

using namespace tflite_fixtures;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
// Upper bound for the waits in Records and Gate, so a condition that never comes true ends in a
// failed check instead of a hang.
constexpr auto kGuard = std::chrono::seconds(20);

// Records with their thread, collected under a lock; waits are bounded by kGuard.
class Records {
 public:
  // Called from the signal handler, so GetName gives the thread that emitted. Both vectors grow
  // under one lock, which keeps mThreads[i] the thread of mRecords[i].
  void Add(const ZqClassifier::Classification& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.push_back(record);
    mThreads.push_back(ZqThisThread::GetName());
    mChanged.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Satisfied by count or more records, including those that came before the call, as the
    // predicate is tested before the first sleep.
    return mChanged.wait_for(lock, kGuard, [&] { return mRecords.size() >= count; });
  }
  // Until a record of that time has arrived.
  bool WaitForTime(ZqTimestamp timestamp) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kGuard, [&] {
      // Looks through all records instead of counting them, because dropped tensors make the
      // number of records uncertain.
      return std::any_of(mRecords.begin(), mRecords.end(), [&](const auto& r) { return r.timestamp == timestamp; });
    });
  }
  // Hands out a copy, so a test can walk the records while a classifier thread may still add to
  // them.
  std::vector<ZqClassifier::Classification> All() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
  }
  std::string Thread(size_t i) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads.at(i);
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ZqClassifier::Classification> mRecords;
  std::vector<std::string> mThreads;
};

// A gate that a thread waits at until it is opened; Reached tells that someone arrived.
class Gate {
 public:
  // Announces the arrival before waiting, so WaitReached can return while this thread is held. The
  // result of the wait is ignored: after kGuard the thread goes on even if nobody opened the gate,
  // so a failed test can still end its threads.
  void Pass() {
    std::unique_lock<std::mutex> lock(mMutex);
    ++mArrivals;
    mChanged.notify_all();
    mChanged.wait_for(lock, kGuard, [&] { return mOpen; });
  }
  bool WaitReached(int count = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kGuard, [&] { return mArrivals >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Never set back, so later calls of Pass return at once.
    mOpen = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mArrivals = 0;
  bool mOpen = false;
};

// A 1-D step that hands on a tensor of `emitted` values for every block (the block's values,
// padded with zeros), stamped with the block's timestamp. The first block may wait at a gate or
// throw; every block's shape and thread are noted.
class FakeStep : public ZqPreProcessing::PreProcessor<A1, A1> {
 public:
  explicit FakeStep(size_t emitted) : mEmitted(emitted) {}

  void AddData(const A1& data, ZqTimestamp timestamp) override {
    {
      // The scope ends the lock before the gate, so a block held there does not keep the test from
      // reading the notes. The notes come first, so a block that is then refused is listed too.
      std::lock_guard<std::mutex> lock(mutex);
      sizes.push_back(data.Size());
      values.emplace_back(data.Data(), data.Data() + data.Size());
      threads.push_back(ZqThisThread::GetName());
    }
    // Only the very first block can be held or refused, and a refused one emits no tensor.
    if (blocks++ == 0) {
      if (firstGate) firstGate->Pass();
      if (throwFirst) throw std::runtime_error("the first block is refused");
    }
    // With mEmitted 40, a block of 3 gives its 3 values and 37 zeros, an empty block gives 40
    // zeros, and a longer block is cut to 40.
    A1 tensor = A1::Zeros({mEmitted});
    std::copy_n(data.Data(), std::min(data.Size(), mEmitted), tensor.Data());
    mSignal(tensor, timestamp);
  }
  DataReadySignal& GetDataReadySignal() override { return mSignal; }
  A1::ShapeType GetOutputShape() const override { return {mEmitted}; }
  ZqTimeInterval GetOutputLength() const override { return ZqTimeInterval(1); }
  // The copy starts afresh: it takes over neither the gate, throwFirst nor the notes.
  std::unique_ptr<PreProcessor> Copy() const override { return std::make_unique<FakeStep>(mEmitted); }

  // Set this and throwFirst before the first Classify; AddData reads them without the lock.
  std::shared_ptr<Gate> firstGate;
  bool throwFirst = false;
  std::atomic<int> blocks{0};
  // Guards sizes, values and threads, which the pre-processing thread writes in threaded mode.
  std::mutex mutex;
  std::vector<size_t> sizes;
  std::vector<std::vector<float>> values;
  std::vector<std::string> threads;

 private:
  const size_t mEmitted;
  DataReadySignal mSignal;
};

// Takes 40 values and gives 3 scores; the 1-D tensor of FakeStep(40) fits the shape {1, 40}, that
// of FakeStep(39) does not.
TensorflowLiteModel DenseModel() { return TensorflowLiteModel(FixturePath("dense_softmax.tflite"), {1, 40}, 3); }

template <bool Synchronous>
using DenseClassifier = ZqClassifierTensorflow<A1, Synchronous>;

// A rising ramp, so a mixed-up or cut block shows in its values: Samples(3, 2.0f) is about 2.00,
// 2.01, 2.02.
std::vector<float> Samples(size_t count, float first) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = first + 0.01f * static_cast<float>(i);
  return samples;
}

// Blocks of 48 samples made into [2, 48] and transposed to the model's [48, 2].
std::unique_ptr<ZqPreProcessing::PreProcessor<A1, A2>> TransposingChain() {
  ZqKeyValueList accumulate;
  ZqValueList shape;
  shape.Add(ZqValue(2));
  shape.Add(ZqValue(48));
  accumulate.Add({"outputShape", ZqValue(shape)});
  return std::make_unique<ZqPreProcessing::Pipeline<A1, A2>>(
      A1::ShapeType{48}, ZqTimeInterval(1'000'000),
      std::vector<ZqPreProcessing::Config>{{"Accumulate", accumulate}, {"Transpose", {}}});
}

}  // namespace

TEST(ZqClassifierTensorflow, SynchronousScoresAreTheModelsOutputsOnTheCallersThread) {
  const Fixture fixture = ReadFixture("dense_softmax");
  auto step = std::make_unique<FakeStep>(40);
  // Taken before the move; the classifier owns the step from then on, so this reference is good
  // only while the classifier lives.
  FakeStep& fake = *step;
  DenseClassifier<true> classifier(std::move(step), nullptr, DenseModel(), {}, {});
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  classifier.Classify(ZqTimestamp(1234LL), fixture.input);
  const auto all = records.All();
  ASSERT_EQ(all.size(), 1u) << "inside Classify";
  EXPECT_EQ(all[0].timestamp, ZqTimestamp(1234LL));
  ASSERT_EQ(all[0].scores.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(all[0].scores[i], fixture.output[i], 1e-5);
  EXPECT_EQ(records.Thread(0), ZqThisThread::GetName());
  // An empty span reaches the pre-processing as an array of no values.
  classifier.Classify(ZqTimestamp(2LL), {});
  // Locked only after the last Classify: in synchronous mode AddData runs on this same thread and
  // locks the same mutex.
  std::lock_guard<std::mutex> lock(fake.mutex);
  EXPECT_EQ(fake.sizes, (std::vector<size_t>{40, 0}));
}

TEST(ZqClassifierTensorflow, BothModesGiveTheSameScoresAfterATranspose) {
  const Fixture fixture = ReadFixture("transposed_input");
  const TensorflowLiteModel model(FixturePath("transposed_input.tflite"), {1, 48, 2}, 3);
  ZqClassifierTensorflow<A2, true> synchronous(TransposingChain(), nullptr, model, {}, {});
  ZqClassifierTensorflow<A2, false> threaded(TransposingChain(), nullptr, model, {}, {});
  Records fromSynchronous, fromThreaded;
  synchronous.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { fromSynchronous.Add(r); });
  threaded.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { fromThreaded.Add(r); });
  // The fixture's input [48, 2] is the transpose of two rows of 48 samples.
  std::vector<float> rows[2];
  for (size_t i = 0; i < 48; ++i) {
    // The input lies row by row, two values to a row: i = 1 takes input[2] for the first block and
    // input[3] for the second.
    rows[0].push_back(fixture.input[2 * i]);
    rows[1].push_back(fixture.input[2 * i + 1]);
  }
  for (int round = 0; round < 3; ++round) {
    for (int r = 0; r < 2; ++r) {
      const ZqTimestamp t(1'000'000LL * (2 * round + r + 1));
      synchronous.Classify(t, rows[r]);
      threaded.Classify(t, rows[r]);
    }
    // Waiting in each round leaves at most two blocks queued, so the threaded classifier drops
    // nothing and both sides work on the same six blocks.
    ASSERT_TRUE(fromThreaded.WaitFor(static_cast<size_t>(round + 1)));
  }
  const auto a = fromSynchronous.All();
  const auto b = fromThreaded.All();
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].timestamp, b[i].timestamp);
    EXPECT_EQ(a[i].scores, b[i].scores);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[0].scores[i], fixture.output[i], 1e-5);
  // A result carries the time of the first block of its pair: round 1 sends 3'000'000 and
  // 4'000'000.
  EXPECT_EQ(a[1].timestamp, ZqTimestamp(3'000'000LL));
}

TEST(ZqClassifierTensorflow, ThreadedModeNamesItsThreads) {
  auto step = std::make_unique<FakeStep>(40);
  FakeStep& fake = *step;
  DenseClassifier<false> classifier(std::move(step), nullptr, DenseModel(), {}, {});
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  classifier.Classify(ZqTimestamp(5LL), Samples(40, 0.0f));
  ASSERT_TRUE(records.WaitFor(1));
  EXPECT_NE(records.Thread(0).find("ZqClTen:Classifier"), std::string::npos) << records.Thread(0);
  std::lock_guard<std::mutex> lock(fake.mutex);
  EXPECT_NE(fake.threads.at(0).find("ZqClTen:PreProcessing"), std::string::npos) << fake.threads.at(0);
}

TEST(ZqClassifierTensorflow, TheSixthWaitingBlockDropsTheOldest) {
  for (const bool withCallback : {true, false}) {
    ZqPrintMessage("case %s", withCallback ? "with callback" : "without callback");
    ZqLogCapture log;
    auto gate = std::make_shared<Gate>();
    auto step = std::make_unique<FakeStep>(40);
    step->firstGate = gate;
    std::vector<ZqTimeInterval> dropped;
    DenseClassifier<false>::DropCallback onDropped;
    if (withCallback) onDropped = [&](ZqTimeInterval lost) { dropped.push_back(lost); };
    // make_unique cannot deduce a type from {}, so the empty callback is spelled out. The first
    // callback is for dropped blocks, the second for dropped tensors.
    auto classifier = std::make_unique<DenseClassifier<false>>(std::move(step), nullptr, DenseModel(), onDropped,
                                                               DenseClassifier<false>::DropCallback{});
    Records records;
    classifier->GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
    // The first block holds the pre-processing thread; six more wait, one too many.
    classifier->Classify(ZqTimestamp(100LL), Samples(40, 0.0f));
    // Without this wait the first block could still be in the queue, and the count of waiting
    // blocks would be off by one.
    ASSERT_TRUE(gate->WaitReached());
    for (long long t : {200LL, 350LL, 400LL, 500LL, 600LL, 700LL}) {
      classifier->Classify(ZqTimestamp(t), Samples(40, 1));
    }
    // Five blocks may wait. 700 is the sixth, so 200 goes and the lost time is 350 - 200 = 150.
    // The check follows Classify without a wait, so the drop must happen inside that call. The log
    // line is expected only when there is no callback.
    if (withCallback) {
      EXPECT_EQ(dropped, (std::vector<ZqTimeInterval>{ZqTimeInterval(150)})) << "the second minus the first waiting";
      EXPECT_EQ(log.Count("ZqClassifierTensorflowImpl: Popping input data."), 0u);
    } else {
      EXPECT_EQ(log.Count("ZqClassifierTensorflowImpl: Popping input data."), 1u);
    }
    gate->Open();
    // The classifier takes what the pre-processing keeps (it may drop tensors in its turn).
    ASSERT_TRUE(records.WaitFor(1));
    // Destroying the classifier ends its threads, so the list of records is final when the loop
    // below looks for the dropped block.
    classifier.reset();
    for (const auto& record : records.All()) {
      EXPECT_NE(record.timestamp, ZqTimestamp(200LL)) << "the dropped block never reached the model";
    }
  }
}

// The waiting blocks live in reused buffers: each block reaches the pre-processing with its own
// length and values, also after longer ones and across several rounds of the queue.
TEST(ZqClassifierTensorflow, ThreadedBlocksKeepTheirLengthsAndValuesInReusedBuffers) {
  auto gate = std::make_shared<Gate>();
  auto step = std::make_unique<FakeStep>(40);
  step->firstGate = gate;
  FakeStep& fake = *step;
  DenseClassifier<false> classifier(std::move(step), nullptr, DenseModel(), {}, {});
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  // While the first block is held, the other four wait, one below the limit of five, so none is
  // dropped. Short and empty blocks follow longer ones, where values left over in a buffer would
  // show.
  std::vector<std::vector<float>> sent = {Samples(40, 0.0f), Samples(3, 2.0f), {}, Samples(40, 3.0f), Samples(7, 4.0f)};
  long long t = 0;
  classifier.Classify(ZqTimestamp(++t), sent[0]);
  ASSERT_TRUE(gate->WaitReached());
  for (size_t i = 1; i < sent.size(); ++i) classifier.Classify(ZqTimestamp(++t), sent[i]);
  gate->Open();
  // The last tensor is never the one dropped from the model's queue.
  ASSERT_TRUE(records.WaitForTime(ZqTimestamp(t)));
  for (int round = 0; round < 8; ++round) {
    // Lengths alternate between 1 and 40; waiting for each record empties the queue between
    // rounds, so its buffers are used again.
    sent.push_back(Samples(round % 2 == 0 ? 1 : 40, 5.0f + static_cast<float>(round)));
    classifier.Classify(ZqTimestamp(++t), sent.back());
    ASSERT_TRUE(records.WaitForTime(ZqTimestamp(t)));
  }
  std::lock_guard<std::mutex> lock(fake.mutex);
  // The step notes a block before it emits, so all 13 blocks are here even if a tensor was dropped
  // later on.
  EXPECT_EQ(fake.values, sent);
}

TEST(ZqClassifierTensorflow, TheThirdWaitingTensorDropsTheOldestAndWarns) {
  for (const bool withCallback : {true, false}) {
    SCOPED_TRACE(withCallback ? "with callback" : "without callback");
    // The logger drops a line equal to the one before it: a line of our own keeps them apart.
    ZqPrintMessage("case %s", withCallback ? "with callback" : "without callback");
    ZqLogCapture log;
    std::vector<ZqTimeInterval> dropped;
    DenseClassifier<false>::DropCallback onDropped;
    if (withCallback) onDropped = [&](ZqTimeInterval lost) { dropped.push_back(lost); };
    DenseClassifier<false> classifier(std::make_unique<FakeStep>(40), nullptr, DenseModel(), {}, onDropped);
    // The first record holds the classifier thread in its emission.
    auto gate = std::make_shared<Gate>();
    Records records;
    classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) {
      // Holds the thread before Add, so there is no record until the gate opens.
      if (r.timestamp == ZqTimestamp(10LL)) gate->Pass();
      records.Add(r);
    });
    classifier.Classify(ZqTimestamp(10LL), Samples(40, 0.0f));
    ASSERT_TRUE(gate->WaitReached());
    for (long long t : {20LL, 50LL, 60LL}) classifier.Classify(ZqTimestamp(t), Samples(40, 1));
    // The drop happens on the pre-processing thread, so the test has to wait for it. Two tensors
    // may wait: 60 is the third, 20 goes, and the lost time is 50 - 20 = 30. Unlike a dropped
    // block, a dropped tensor is logged with a callback too.
    ASSERT_TRUE(log.WaitFor("ZqClassifierTensorflowImpl: Popping pre-processed input data."));
    if (withCallback) {
      EXPECT_EQ(dropped, (std::vector<ZqTimeInterval>{ZqTimeInterval(30)}));
    }
    gate->Open();
    ASSERT_TRUE(records.WaitFor(3));
    const auto all = records.All();
    EXPECT_EQ(all[1].timestamp, ZqTimestamp(50LL));
    EXPECT_EQ(log.Count("Popping pre-processed input data."), 1u);
  }
}

TEST(ZqClassifierTensorflow, ATensorOfAnotherShapeYieldsNoRecord) {
  {
    ZqLogCapture log;
    DenseClassifier<true> classifier(std::make_unique<FakeStep>(39), nullptr, DenseModel(), {}, {});
    Records records;
    classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
    classifier.Classify(ZqTimestamp(1LL), Samples(39, 0));
    EXPECT_EQ(records.All().size(), 0u);
    EXPECT_EQ(log.Count("ZqClassifierTensorflowImpl: Pre-processed data shape does not match expected shape."), 1u);
  }
  // The logger drops a line equal to the one before it: a line of our own keeps them apart.
  ZqPrintMessage("threaded mode");
  ZqLogCapture log;
  int dropped = 0;
  DenseClassifier<false> classifier(
      std::make_unique<FakeStep>(39), nullptr, DenseModel(), [&](ZqTimeInterval) { ++dropped; },
      [&](ZqTimeInterval) { ++dropped; });
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  classifier.Classify(ZqTimestamp(1LL), Samples(39, 0));
  // The log line marks the point at which the tensor has been refused; without this wait the
  // checks below could pass before the threads had done their work.
  ASSERT_TRUE(log.WaitFor("ZqClassifierTensorflowImpl: Pre-processed data shape does not match expected shape."));
  EXPECT_EQ(records.All().size(), 0u);
  // A refused tensor is not reported as a dropped one.
  EXPECT_EQ(dropped, 0);
}

TEST(ZqClassifierTensorflow, AFailingStepIsLoggedAndTheThreadGoesOn) {
  ZqLogCapture log;
  auto step = std::make_unique<FakeStep>(40);
  step->throwFirst = true;
  DenseClassifier<false> classifier(std::move(step), nullptr, DenseModel(), {}, {});
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  classifier.Classify(ZqTimestamp(1LL), Samples(40, 0));
  classifier.Classify(ZqTimestamp(2LL), Samples(40, 0));
  // Block 1 gives no record, so one record means that block 2 came through after the exception.
  ASSERT_TRUE(records.WaitFor(1));
  EXPECT_EQ(records.All()[0].timestamp, ZqTimestamp(2LL));
  EXPECT_EQ(log.Count("ZqClassifierTensorflowImpl: the first block is refused"), 1u);
  // The synchronous classifier lets the error reach its caller.
  auto refusing = std::make_unique<FakeStep>(40);
  refusing->throwFirst = true;
  DenseClassifier<true> synchronous(std::move(refusing), nullptr, DenseModel(), {}, {});
  EXPECT_EQ(ZqErrorText([&] { synchronous.Classify(ZqTimestamp(1LL), Samples(40, 0)); }), "the first block is refused");
}

TEST(ZqClassifierTensorflow, APostProcessorShapesTheScores) {
  ZqKeyValueList accumulate;
  ZqValueList shape;
  // Two model outputs of 3 scores fill one tensor of 6, so the first Classify emits nothing and
  // the second emits a record with the time of the first.
  shape.Add(ZqValue(6));
  accumulate.Add({"outputShape", ZqValue(shape)});
  auto post = std::make_unique<ZqPreProcessing::Pipeline<A1, A1>>(
      A1::ShapeType{3}, ZqTimeInterval(1),
      std::vector<ZqPreProcessing::Config>{{"Accumulate", accumulate}, {"Transpose", {}}});
  DenseClassifier<true> classifier(std::make_unique<FakeStep>(40), std::move(post), DenseModel(), {}, {});
  Records records;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& r) { records.Add(r); });
  classifier.Classify(ZqTimestamp(7LL), Samples(40, 0));
  EXPECT_EQ(records.All().size(), 0u) << "the post-processing gathers two outputs";
  classifier.Classify(ZqTimestamp(8LL), Samples(40, 0));
  const auto all = records.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].scores.size(), 6u);
  EXPECT_EQ(all[0].timestamp, ZqTimestamp(7LL));
}

TEST(ZqClassifierTensorflow, DestroyingDuringAnInferenceWaitsForIt) {
  auto gate = std::make_shared<Gate>();
  auto records = std::make_shared<Records>();
  auto classifier = std::make_unique<DenseClassifier<false>>(std::make_unique<FakeStep>(40), nullptr, DenseModel(),
                                                             DenseClassifier<false>::DropCallback{},
                                                             DenseClassifier<false>::DropCallback{});
  // Captured as shared pointers by value, so the handler itself keeps the gate and the records
  // alive while the classifier thread uses them.
  classifier->GetResultSignal().connect([gate, records](const ZqClassifier::Classification& r) {
    gate->Pass();
    records->Add(r);
  });
  classifier->Classify(ZqTimestamp(1LL), Samples(40, 0));
  ASSERT_TRUE(gate->WaitReached());
  std::promise<void> destroyed;
  // Use only EXPECT from here to the join: the early return of an ASSERT would destroy a joinable
  // std::thread, which calls std::terminate.
  std::thread destroyer([&] {
    classifier.reset();
    destroyed.set_value();
  });
  auto done = destroyed.get_future();
  // A zero wait only asks whether the destructor has already returned, which it must not do while
  // the emission is held at the gate.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  gate->Open();
  done.wait();
  destroyer.join();
  EXPECT_EQ(records->All().size(), 1u) << "the running emission finished before the destructor returned";
}

}  // namespace zq_classifier_tensorflow_test
