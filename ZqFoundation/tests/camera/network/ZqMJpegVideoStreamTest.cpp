/*
 * Drives the Axis and Mobotix MJPEG streams against a scripted loopback server and checks what
 * they publish, log, throw and request. A test composes the response text, starts the server,
 * builds a stream, attaches a Frames collector and then calls ReadNextVideoFrame, which publishes
 * at most one picture per call. An Axis stream may be read straight away, but a Mobotix stream
 * needs SetupStream first. Server, stream and collector are declared in that order, so the
 * collector disconnects before its stream goes, and the stream goes before its server.
 */
#include <zqf/camera/network/AxisMJpegVideoStream.h>
#include <zqf/camera/network/MobotixMJpegVideoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/tcp/ZqTcpSocket.h>

#include <gtest/gtest.h>

#include "camera/network/ZqMJpegFrames.h"
#include "camera/network/ZqMJpegTestServer.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Order = ZqMJpegTestServer::HeaderOrder;

// The pictures a stream published.
class Frames {
 public:
  // The callback captures this, so a collector has to stay where it was built; its mutex already
  // rules out copies and moves.
  explicit Frames(ZqVideoStream& stream)
      : mConnection(stream.ConnectToVideoFrameReady([this](ZqTimestamp time, std::shared_ptr<ZqDataBlock> frame) {
          // Time and picture are added under one lock, so the same index in both vectors belongs
          // to the same picture.
          std::lock_guard<std::mutex> lock(mMutex);
          mTimes.push_back(time);
          // The bytes are copied with their explicit size, so zero bytes survive and the result
          // does not depend on what later happens to the block.
          mFrames.emplace_back(static_cast<const char*>(frame->Data()), frame->Size());
        })) {}
  // Runs before any member is destroyed, so the callback is detached while the vectors and the
  // mutex it uses still exist.
  ~Frames() { mConnection.Disconnect(); }

  // Returns a copy taken under the lock, which the caller can compare while further pictures
  // arrive.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }
  std::vector<ZqTimestamp> Times() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mFrames;
  std::vector<ZqTimestamp> mTimes;
  // Declared last on purpose of order: members are built from top to bottom, so the mutex and
  // vectors are ready before the callback can run.
  ZqConnection mConnection;
};

// Sends `response` and then holds the connection open until the server stops.
ZqMJpegTestServer::Script Answer(std::string response) {
  // The text is captured by value because the script runs later on the server's thread, when
  // Answer has long returned.
  return [response](ZqMJpegTestServer::Connection& connection) {
    // Keeping the connection open prevents the stream from seeing a lost camera after the last
    // part. The pause ends early when the server stops, so a test does not last 30 seconds.
    if (connection.Send(response)) connection.Pause(std::chrono::seconds(30));
  };
}

// An empty list gives the response header alone: a camera that has answered but sent no picture
// yet.
std::string Response(const std::vector<std::string>& parts) {
  std::string response = ZqMJpegTestServer::ResponseHeader();
  for (const auto& part : parts) response += part;
  return response;
}

TEST(ZqMJpegVideoStream, PublishesEachPartsPictureWhateverTheOrderOfItsHeaders) {
  struct Case {
    const char* name;
    Order order;
  };
  for (const Case& c : {Case{"type first", Order::TypeFirst}, Case{"length first", Order::LengthFirst}}) {
    SCOPED_TRACE(c.name);
    ZqMJpegTestServer server(
        Answer(Response({ZqMJpegTestServer::Part("12345", c.order), ZqMJpegTestServer::Part("abcdefgh", c.order)})));
    AxisMJpegVideoStream stream("127.0.0.1", server.Port());
    Frames frames(stream);
    stream.SetupStream();
    // The server may have sent both parts already, but their headers are read in the calls below,
    // so the first stamp may equal this time and not precede it.
    const ZqTimestamp before = ZqTimestamp::Now();
    ASSERT_TRUE(stream.ReadNextVideoFrame());
    ASSERT_TRUE(stream.ReadNextVideoFrame());
    EXPECT_EQ(frames.Get(), (std::vector<std::string>{"12345", "abcdefgh"}));
    EXPECT_FALSE(frames.Times().front() < before) << "stamped when its header arrived";
    stream.TeardownStream();
  }
}

TEST(ZqMJpegVideoStream, SendsTheVendorsRequest) {
  ZqMJpegTestServer axisServer(Answer(Response({ZqMJpegTestServer::Part("x")})));
  AxisMJpegVideoStream axis("127.0.0.1", axisServer.Port());
  ASSERT_TRUE(axis.ReadNextVideoFrame()) << "an Axis stream sets itself up on the first read";
  // The Mobotix stream expects a small l in length, unlike the default spelling of Part, so the
  // header text is passed explicitly.
  ZqMJpegTestServer mobotixServer(
      Answer(Response({ZqMJpegTestServer::Part("x", Order::TypeFirst, "Content-length: ")})));
  MobotixMJpegVideoStream mobotix("127.0.0.1", mobotixServer.Port());
  mobotix.SetupStream();
  ASSERT_TRUE(mobotix.ReadNextVideoFrame());
  // The server records a request before it runs the script, so a picture that has been read proves
  // the request is in the list.
  EXPECT_EQ(axisServer.Requests(),
            (std::vector<std::string>{"GET /mjpg/video.mjpg?req_fps=15&compression=10 HTTP/1.0\r\n\r\n"}));
  EXPECT_EQ(mobotixServer.Requests(),
            (std::vector<std::string>{"GET /cgi-bin/faststream.jpg?stream=full&needlength&fps=15 HTTP/1.0\r\n\r\n"}));
}

TEST(ZqMJpegVideoStream, ReadsTheNumberAtTheStartOfTheLengthHeader) {
  struct Case {
    const char* announced;
    std::string body;
    std::string published;
  };
  // Reading stops at the first character that is no digit, so "5 x" gives 5, and leading blanks
  // are skipped, so "  3" gives 3. Text without a number counts as 0, and the part is still
  // published, as an empty picture.
  for (const Case& c : {Case{"5 x", "12345", "12345"}, Case{"  3", "abc", "abc"}, Case{"none", "", ""}}) {
    SCOPED_TRACE(c.announced);
    ZqMJpegTestServer server(
        Answer(Response({ZqMJpegTestServer::Part(c.body, Order::TypeFirst, "Content-Length: ", c.announced)})));
    AxisMJpegVideoStream stream("127.0.0.1", server.Port());
    Frames frames(stream);
    ASSERT_TRUE(stream.ReadNextVideoFrame());
    EXPECT_EQ(frames.Get(), (std::vector<std::string>{c.published}));
  }
}

TEST(ZqMJpegVideoStream, AClientErrorStatusThrowsAndAServerErrorIsPassedOver) {
  {
    ZqMJpegTestServer server(Answer("HTTP/1.1 401 Unauthorized\r\n\r\n"));
    AxisMJpegVideoStream stream("127.0.0.1", server.Port());
    // The message carries the status line without its line end.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.ReadNextVideoFrame(); }),
              "ReadNextVideoFrame ERROR: HTTP/1.1 401 Unauthorized");
  }
  // The 500 line is followed by a complete normal response on the same connection, and a single
  // read must get past the first to the picture in the second.
  ZqMJpegTestServer server(Answer("HTTP/1.0 500 Internal\r\n" + Response({ZqMJpegTestServer::Part("ok")})));
  AxisMJpegVideoStream stream("127.0.0.1", server.Port());
  Frames frames(stream);
  ASSERT_TRUE(stream.ReadNextVideoFrame());
  EXPECT_EQ(frames.Get(), (std::vector<std::string>{"ok"}));
}

// An announced length below zero or above 16 MiB costs that part only: the part after it is
// read as if nothing had happened, also when the refused part's bytes hold long lines.
TEST(ZqMJpegVideoStream, APartOfRefusedLengthIsLoggedAndTheNextPartIsRead) {
  // The body holds no line feed, so a reader looking for the next boundary line by line meets
  // 40000 bytes in one line.
  const std::string longBinaryLine(40000, '\xAB');
  struct Case {
    const char* announced;
  };
  // The limit is 16 * 1024 * 1024 = 16777216, so 16777217 is the smallest length above it. The
  // 20-digit number exceeds even an unsigned 64-bit integer, so the conversion has to cope with
  // overflow.
  for (const Case& c : {Case{"-1"}, Case{"16777217"}, Case{"99999999999999999999"}}) {
    SCOPED_TRACE(c.announced);
    ZqLogCapture log;
    ZqMJpegTestServer server(
        Answer(Response({ZqMJpegTestServer::Part(longBinaryLine, Order::LengthFirst, "Content-Length: ", c.announced),
                         ZqMJpegTestServer::Part("after")})));
    AxisMJpegVideoStream stream("127.0.0.1", server.Port());
    Frames frames(stream);
    // One call is enough: the refused part does not end the read, which goes on to the next part
    // and publishes that.
    ASSERT_TRUE(stream.ReadNextVideoFrame());
    EXPECT_EQ(frames.Get(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(log.Count("ReadNextVideoFrame ERROR: image length"), 1u);
  }
}

TEST(ZqMJpegVideoStream, APictureLargerThanTheFirstBufferIsPublishedWhole) {
  std::string large(300000, '\0');
  // The pattern runs through every byte value, zero and line feed included, so the body can only
  // be read by its length. Lost or shifted bytes would show in the comparison, and the small part
  // after it shows that reading stopped exactly at the end.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  ZqMJpegTestServer server(Answer(Response({ZqMJpegTestServer::Part(large), ZqMJpegTestServer::Part("small")})));
  AxisMJpegVideoStream stream("127.0.0.1", server.Port());
  Frames frames(stream);
  ASSERT_TRUE(stream.ReadNextVideoFrame());
  ASSERT_TRUE(stream.ReadNextVideoFrame());
  EXPECT_EQ(frames.Get(), (std::vector<std::string>{large, "small"}));
}

// Both vendors' streams, set up and read alike: the Axis stream sets itself up, the Mobotix
// stream is set up first.
struct Vendor {
  const char* name;
  // The exact spelling this vendor's stream recognises; with the other one it finds no part.
  const char* lengthHeader;
  // Returns a stream that is ready for its first read.
  std::function<std::unique_ptr<ZqVideoStream>(int port)> make;
};

const std::vector<Vendor>& Vendors() {
  // Static, so the returned reference stays valid after the call.
  static const std::vector<Vendor> vendors{
      {"Axis", "Content-Length: ",
       [](int port) { return std::unique_ptr<ZqVideoStream>(new AxisMJpegVideoStream("127.0.0.1", port)); }},
      {"Mobotix", "Content-length: ", [](int port) {
         auto stream = std::make_unique<MobotixMJpegVideoStream>("127.0.0.1", port);
         stream->SetupStream();
         return std::unique_ptr<ZqVideoStream>(std::move(stream));
       }}};
  return vendors;
}

bool IsSetUp(const ZqVideoStream& stream) {
  // The pointer cast gives null for another type and so selects the branch. The reference cast
  // below throws std::bad_cast if the stream is of neither vendor.
  if (const auto* axis = dynamic_cast<const AxisMJpegVideoStream*>(&stream)) return axis->IsSetUp();
  return dynamic_cast<const MobotixMJpegVideoStream&>(stream).IsSetUp();
}

// The camera drops the connection in the middle of a picture: nothing is published, the loss
// is logged, the stream stays set up, and the next read connects again after its pause.
TEST(ZqMJpegVideoStream, AConnectionDroppedInsideAPictureReadsFalseAndTheNextReadConnectsAgainAfterAPause) {
  for (const Vendor& vendor : Vendors()) {
    SCOPED_TRACE(vendor.name);
    // Counted on the server's thread, and declared before the server so that it outlives that
    // thread.
    std::atomic<int> connection{0};
    ZqMJpegTestServer server([&](ZqMJpegTestServer::Connection& peer) {
      if (connection++ == 0) {
        // The header announces 100 bytes and only 10 follow, so 90 are outstanding when the script
        // returns and the server closes the connection.
        peer.Send(Response({}) + "--myboundary\r\n" + vendor.lengthHeader + "100\r\n\r\n0123456789");
        return;  // dropped
      }
      if (peer.Send(Response({ZqMJpegTestServer::Part("again", Order::TypeFirst, vendor.lengthHeader)}))) {
        peer.Pause(std::chrono::seconds(30));
      }
    });
    ZqLogCapture log;
    const std::unique_ptr<ZqVideoStream> stream = vendor.make(server.Port());
    Frames frames(*stream);
    EXPECT_FALSE(stream->ReadNextVideoFrame());
    EXPECT_TRUE(frames.Get().empty());
    EXPECT_TRUE(IsSetUp(*stream)) << "a lost connection leaves the stream set up";
    EXPECT_EQ(log.Count("MJpegVideoStream: the connection to 127.0.0.1"), 1u);
    // Taken after the failed read has returned, so the measured time covers the pause and the new
    // connection, both of which belong to the second read.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->ReadNextVideoFrame());
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1900))
        << "the new connection waits its pause";
    EXPECT_EQ(frames.Get(), (std::vector<std::string>{"again"}));
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(log.Count("connected to 127.0.0.1:" + std::to_string(server.Port()) + " again"), 1u);
  }
}

// A camera that sends no picture within the time-out is waited for on the same connection: the
// read returns false, the next read gets the picture that comes late.
TEST(ZqMJpegVideoStream, AReadThatTimesOutKeepsTheConnectionForTheNextRead) {
  for (const Vendor& vendor : Vendors()) {
    SCOPED_TRACE(vendor.name);
    ZqMJpegTestServer server([&](ZqMJpegTestServer::Connection& peer) {
      // 2500 ms lies between one time-out of 2 s and two: the first read gives up, and the second
      // finds the picture about half a second into its own wait.
      if (!peer.Send(Response({})) || !peer.Pause(std::chrono::milliseconds(2500))) return;
      if (peer.Send(ZqMJpegTestServer::Part("late", Order::TypeFirst, vendor.lengthHeader))) {
        peer.Pause(std::chrono::seconds(30));
      }
    });
    const std::unique_ptr<ZqVideoStream> stream = vendor.make(server.Port());
    Frames frames(*stream);
    EXPECT_FALSE(stream->ReadNextVideoFrame()) << "no picture header within 2 s";
    EXPECT_TRUE(IsSetUp(*stream));
    ASSERT_TRUE(stream->ReadNextVideoFrame());
    EXPECT_EQ(frames.Get(), (std::vector<std::string>{"late"}));
    // A stream that reconnected after the time-out would have left a second request here.
    EXPECT_EQ(server.Connections(), 1);
  }
}

// A tear-down ends the pause before a new connection at once, without connecting.
TEST(ZqMJpegVideoStream, ATearDownEndsThePauseBeforeANewConnection) {
  // The script returns right after the header, which closes the connection and makes the next read
  // start with the pause.
  ZqMJpegTestServer server([](ZqMJpegTestServer::Connection& peer) { peer.Send(Response({})); });
  MobotixMJpegVideoStream stream("127.0.0.1", server.Port());
  stream.SetupStream();
  EXPECT_FALSE(stream.ReadNextVideoFrame()) << "the camera closed the connection";
  // Starts as true, so the check for false proves that the reader stored its result.
  bool result = true;
  std::thread reader([&] { result = stream.ReadNextVideoFrame(); });
  const auto before = std::chrono::steady_clock::now();
  // May come before the reader's call begins or during its pause; the read has to return false
  // either way.
  stream.TeardownStream();
  // The join has to precede the look at result, a plain bool written by the other thread.
  reader.join();
  EXPECT_FALSE(result);
  // A full pause takes at least 1900 ms in the test above, so staying under 1500 ms shows it was
  // cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  EXPECT_EQ(server.Connections(), 1);
}

TEST(ZqMJpegVideoStream, ALengthHeaderOfTheOtherVendorsSpellingIsNoPartAndTheReadTimesOut) {
  // Part writes Content-Length by default, and the Mobotix stream compares the letters' case, so
  // the picture is never recognised although it arrives whole.
  ZqMJpegTestServer server(Answer(Response({ZqMJpegTestServer::Part("12345")})));
  MobotixMJpegVideoStream stream("127.0.0.1", server.Port());
  Frames frames(stream);
  stream.SetupStream();
  EXPECT_FALSE(stream.ReadNextVideoFrame()) << "after the 2 s before the first picture's header";
  EXPECT_TRUE(frames.Get().empty());
}

TEST(ZqMJpegVideoStream, ATearDownFromAnotherThreadEndsAWaitingRead) {
  // After one complete picture comes a boundary line and nothing more, so the second read finds no
  // length header and has to wait.
  ZqMJpegTestServer server(
      Answer(Response({ZqMJpegTestServer::Part("first", Order::TypeFirst, "Content-length: ")}) + "--myboundary\r\n"));
  // A Mobotix stream, which never sets itself up again: the read ends whether the tear-down
  // comes while it waits or before it begins.
  MobotixMJpegVideoStream stream("127.0.0.1", server.Port());
  Frames frames(stream);
  stream.SetupStream();
  ASSERT_TRUE(stream.ReadNextVideoFrame());
  bool result = true;
  std::thread reader([&] { result = stream.ReadNextVideoFrame(); });
  stream.TeardownStream();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(stream.IsSetUp());
  EXPECT_EQ(frames.Get().size(), 1u);
}

TEST(ZqMJpegVideoStream, SetUpAndTearDownKeepToTheirStates) {
  ZqMJpegTestServer server(Answer(Response({})));
  {
    ZqLogCapture log;
    AxisMJpegVideoStream stream("127.0.0.1", server.Port());
    // The two vendors differ here: tearing down an Axis stream that is not set up only logs, while
    // the Mobotix stream at the end of this test throws.
    stream.TeardownStream();
    EXPECT_EQ(log.Count("virtual void AxisMJpegVideoStream::TeardownStream() Stream not initiated"), 1u);
    stream.SetupStream();
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.SetupStream(); }), "Stream already initiated");
  }
  MobotixMJpegVideoStream mobotix("127.0.0.1", server.Port());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mobotix.TeardownStream(); }), "Stream not initiated");
}

TEST(ZqMJpegVideoStream, AnAxisCameraThatCannotBeReachedIsLoggedAndItsReadFails) {
  int closedPort = 0;
  {
    ZqMJpegTestServer gone(Answer(""));
    // The server is destroyed at the end of this block, which leaves a port number that was free a
    // moment ago and has no listener.
    closedPort = gone.Port();
  }
  ZqLogCapture log;
  AxisMJpegVideoStream stream("127.0.0.1", closedPort);
  // An unreachable camera does not make the set-up throw. It is logged, the stream stays not set
  // up, and the caller meets the exception in the read.
  EXPECT_NO_THROW(stream.SetupStream());
  EXPECT_EQ(log.Count("Cannot connect axis ip camera"), 1u);
  EXPECT_FALSE(stream.IsSetUp());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.ReadNextVideoFrame(); }),
            "ZqTcpSocket::Receive socket is not bound or connected");
}

// The pictures of a camera that streams the demo pictures decode with libjpeg-turbo's djpeg.
TEST(ZqMJpegVideoStream, PublishedPicturesDecodeWithDjpeg) {
  ZQ_REQUIRE_TOOL("djpeg");
  std::vector<std::string> parts;
  for (int i = 0; i < 3; ++i) parts.push_back(ZqMJpegTestServer::Part(ZqDemoJpegFrame(i), Order::LengthFirst));
  ZqMJpegTestServer server(Answer(Response(parts)));
  AxisMJpegVideoStream stream("127.0.0.1", server.Port());
  Frames frames(stream);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream.ReadNextVideoFrame());
  ZqTestTempFolder folder;
  const auto published = frames.Get();
  for (size_t i = 0; i < published.size(); ++i) {
    const auto path = folder / ("frame" + std::to_string(i) + ".jpg");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before djpeg opens it.
    std::ofstream(path, std::ios::binary) << published[i];
    const auto result = zqtest::Run("djpeg -pnm -outfile /dev/null '" + path.string() + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // A separate run is needed because a pipe reports the exit code of head, not of djpeg. The
    // first 11 bytes are the PPM type and the size, P6 and 320 180 with their line feeds.
    const auto header = zqtest::RunForOutput("djpeg -pnm '" + path.string() + "' | head -c 15");
    EXPECT_EQ(header.output.substr(0, 11), "P6\n320 180\n") << "frame " << i;
  }
}

}  // namespace
