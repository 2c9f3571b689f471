/*
 * Checks how raw symbol lines become readable frames and how a captured trace behaves as a value.
 * The layout tests feed MakeFrameLines with made-up lines, so their results don't depend on the
 * machine. The capture tests go through CaptureInNamedFunction, whose name must turn up in the
 * first frame. The rest covers the tree drawing, copies and moves, and the log message.
 */
#include <zqf/debug/ZqStackTrace.h>
#include <zqf/log/ZqLog.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The first two symbol lines belong to the capture and are skipped.
std::vector<std::string> WithCaptureLines(std::vector<std::string> lines) {
  // With two lines put in front, the line under test has index 2, which is the number the expected
  // frames begin with.
  lines.insert(lines.begin(), {"/lib/libzq.so(_Z7Capturev+0x1) [0x1]", "/lib/libzq.so(_Z7Capturev+0x2) [0x2]"});
  return lines;
}

TEST(ZqStackTraceTest, LaysOutSymbolLinesInColumns) {
  struct Case {
    std::string symbolLine;
    std::string frameLine;
  };
  // Only the last part of the module's path is kept. Short names are padded so that the address
  // begins 22 characters after the name does: "app" gets 19 spaces, "libc.so.6" gets 13.
  const std::vector<Case> cases = {
      {"/usr/lib/libZqFoundation.so(_ZN5zqfoo3BarEi+0x1d) [0x7f00aa10]",
       " 2 libZqFoundation.so    0x7f00aa10   zqfoo::Bar(int) + 0x1d"},
      {"./bin/app(main+0x42) [0x401000]", " 2 app                   0x401000   main + 0x42"},
      // Functions that are not exported keep the module-relative offset.
      {"/lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7f1234]", " 2 libc.so.6             0x7f1234   ?? + 0x271ca"},
      // A symbol that does not demangle stays as it is.
      {"/lib/m.so(_Zbogus+0x3) [0x10]", " 2 m.so                  0x10   _Zbogus + 0x3"},
      {"/opt/my tools/lib my.so(_Z3foov+0x10) [0x20]", " 2 lib my.so             0x20   foo() + 0x10"},
      // 30 characters of module name leave exactly one space before the address.
      {"/x/abcdefghijklmnopqrstuvwxyz1234(f+0x1) [0x30]", " 2 abcdefghijklmnopqrstuvwxyz1234 0x30   f + 0x1"},
      // Only names that begin like a mangled name are demangled ("f" alone would read as float).
      {"/lib/c.so(_Z1fv+0x5) [0x40]", " 2 c.so                  0x40   f() + 0x5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqStackTrace::MakeFrameLines(WithCaptureLines({c.symbolLine})), std::vector<std::string>{c.frameLine})
        << c.symbolLine;
  }
}

TEST(ZqStackTraceTest, EndsTheWalkAtALineOfAnotherForm) {
  // The second line has nothing between its parentheses, so it is kept as raw text and ends the
  // list; the well-formed third line does not appear.
  const std::vector<std::string> frames = ZqStackTrace::MakeFrameLines(WithCaptureLines({
      "/lib/a.so(_Z1av+0x1) [0x1]",
      "/lib/b.so() [0x2]",
      "/lib/c.so(_Z1cv+0x3) [0x3]",
  }));
  EXPECT_EQ(frames, (std::vector<std::string>{" 2 a.so                  0x1   a() + 0x1", "Raw: /lib/b.so() [0x2]"}));
  // In turn: no module or function, a minus before the offset, no address, and no digits after the
  // plus.
  for (const char* line : {"[0x7f00]", "a.so(f-0x10) [0x1]", "a.so(f+0x1)", "a.so(f+) [0x1]"}) {
    EXPECT_EQ(ZqStackTrace::MakeFrameLines(WithCaptureLines({line})),
              std::vector<std::string>{std::string("Raw: ") + line});
  }
}

TEST(ZqStackTraceTest, ReportsAnEmptyStackOnlyWithoutAddresses) {
  EXPECT_EQ(ZqStackTrace::MakeFrameLines({}), std::vector<std::string>{ZqStackTrace::kEmptyStackStr});
  // Two lines are just the capture's own, so nothing is left after skipping them. That gives an
  // empty list, not the empty-stack text, which is kept for input with no lines at all.
  EXPECT_TRUE(ZqStackTrace::MakeFrameLines({"a(f+0x1) [0x1]", "a(f+0x1) [0x1]"}).empty());
}

TEST(ZqStackTraceTest, DrawsFramesAsATree) {
  const ZqStackTrace trace("Worker[12]", {"one", "two", "three"});
  // The last frame is drawn with a backquote in place of the bar; a trace without frames ends
  // after the heading.
  EXPECT_EQ(trace.AsString(), "Thread 'Worker[12]'\n Backtrace\n    |-one\n    |-two\n    `-three\n");
  EXPECT_EQ(ZqStackTrace("T[1]", {}).AsString(), "Thread 'T[1]'\n Backtrace\n");
}

}  // namespace

// Outside the anonymous namespace so that the names are exported and resolve in traces.
__attribute__((noinline)) ZqStackTrace CaptureInNamedFunction() { return ZqStackTrace(); }

namespace {

TEST(ZqStackTraceTest, CapturesTheCallingThreadAndFunction) {
  std::string threadName;
  std::vector<std::string> frames;
  // The capture has a thread of its own so that setting the name does not rename the thread that
  // runs the tests.
  std::thread thread([&] {
    // Linux takes at most 15 characters here and refuses longer names; this one has 11.
    pthread_setname_np(pthread_self(), "TraceWorker");
    const ZqStackTrace trace = CaptureInNamedFunction();
    threadName = trace.GetThreadName();
    frames = trace.GetFrames();
  });
  // The join must come before the two strings are read, as they are written by the other thread
  // without a lock.
  thread.join();
  EXPECT_TRUE(threadName.starts_with("TraceWorker[")) << threadName;
  EXPECT_TRUE(threadName.ends_with("]")) << threadName;
  ASSERT_FALSE(frames.empty());
  // The first frame is the function that made the trace, so the constructor's own frames must not
  // show.
  EXPECT_NE(frames[0].find("CaptureInNamedFunction()"), std::string::npos) << frames[0];
  EXPECT_LE(frames.size(), 127u);
}

TEST(ZqStackTraceTest, CopiesAndMovesKeepTheFramesOfTheCapture) {
  const ZqStackTrace trace = CaptureInNamedFunction();
  const ZqStackTrace copy = trace;
  // Several threads read the copy's frames first, at once; all see the same lines.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> readers;
  // Each thread writes to its own element and the outer vector keeps its size, so only the reads
  // of the copy are shared.
  for (std::vector<std::string>& frames : seen) {
    readers.emplace_back([&copy, &frames] { frames = copy.GetFrames(); });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  ASSERT_FALSE(trace.GetFrames().empty());
  EXPECT_NE(trace.GetFrames()[0].find("CaptureInNamedFunction()"), std::string::npos) << trace.GetFrames()[0];
  for (const std::vector<std::string>& frames : seen) {
    EXPECT_EQ(frames, trace.GetFrames());
  }
  EXPECT_EQ(copy.AsString(), trace.AsString());

  ZqStackTrace moved = CaptureInNamedFunction();
  // Taken before the move, since the source is not read after it.
  const std::vector<std::string> before = moved.GetFrames();
  ZqStackTrace target(std::move(moved));
  EXPECT_EQ(target.GetFrames(), before);
  ZqStackTrace assigned("T[1]", {"f"});
  assigned = target;
  EXPECT_EQ(assigned.GetFrames(), before);
  EXPECT_EQ(assigned.GetThreadName(), target.GetThreadName());
  assigned = ZqStackTrace("T[2]", {"g"});
  EXPECT_EQ(assigned.AsString(), "Thread 'T[2]'\n Backtrace\n    `-g\n");
}

TEST(ZqStackTraceTest, PrintLogsTheTraceAsOneMessage) {
  std::vector<std::pair<ZqPrintLevel, std::string>> lines;
  SetCustomLogger([&](ZqPrintLevel level, const std::string& text) { lines.emplace_back(level, text); });
  ZqStackTrace("Main[7]", {"f"}).Print();
  // The logger holds a reference to the local list, so it is removed before the list goes away,
  // and ahead of the assertion that could leave the test early.
  SetCustomLogger(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 3);
  // Only the end is compared, because the message begins with a prefix that is not part of the
  // trace.
  EXPECT_TRUE(lines[0].second.ends_with("-UTC : Thread 'Main[7]'\n Backtrace\n    `-f\n")) << lines[0].second;
}

}  // namespace
