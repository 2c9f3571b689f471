// The archive of a recording server against the fake recording server (its storage module's
// listings and, on the same port, its thumbnail requests) in a private network, and the readers
// of its replies on their own.
#include <core/recording/format/ZqSourceAttributes.h>
#include <core/serverclient/archive/RemoteArchive.h>
#include <core/serverclient/archive/RemoteArchiveWebsocketConnection.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "serverclient/connection/ZqServerTestSupport.h"
#include "serverclient/connection/ZqTestServerRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Nanoseconds in a second, the unit in which the timestamps of these tests are counted.
constexpr long long kSecond = 1'000'000'000;
// 2024-01-01T00:00:00Z, where the fake server's recordings begin.
constexpr long long kBase = 1'704'067'200LL * kSecond;

// Only the offset goes through floating point and is turned into an integer before the addition.
// The base is about 1.7e18, beyond the 2^53 up to which a double holds each integer, so a sum in
// doubles would lose nanoseconds. At(0.25) adds exactly 250,000,000.
ZqTimestamp At(double seconds) { return ZqTimestamp(kBase + static_cast<long long>(seconds * 1e9)); }

// The one result a query delivers; a second one is a fault.
template <typename Result>
class Awaited {
 public:
  // The callback points back to this object, which therefore has to outlive the last call of it.
  std::function<void(Result)> Callback() {
    return [this](Result result) {
      std::lock_guard<std::mutex> lock(mMutex);
      // A further result is counted and then replaces the earlier one; Get reports the count.
      if (mResult) ++mExtra;
      mResult.emplace(std::move(result));
      mArrived.notify_all();
    };
  }
  Result Get() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate also covers a result that came before the wait began. After 30 seconds the
    // exception ends the test, as there is no Result to hand back.
    if (!mArrived.wait_for(lock, 30s, [this] { return mResult.has_value(); })) {
      throw std::runtime_error("no result came");
    }
    EXPECT_EQ(mExtra, 0);
    // Returns a copy, so Get may be called again.
    return *mResult;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mArrived;
  std::optional<Result> mResult;
  int mExtra = 0;
};

// Turns the asynchronous listing into a blocking call: the callback fills `files` on whatever
// thread delivers it while Get waits.
ZqListResult<ZqSourceFile> Files(RemoteArchive& archive) {
  Awaited<ZqListResult<ZqSourceFile>> files;
  archive.ListSourceFiles(files.Callback());
  return files.Get();
}

// Without a span the widest possible one is asked for, so that the server's ranges all fall within
// it.
ZqListResult<ZqSourceRange> Ranges(RemoteArchive& archive, ZqTimestamp start = ZqTimestamp::DistantPast(),
                                   ZqTimestamp end = ZqTimestamp::DistantFuture()) {
  Awaited<ZqListResult<ZqSourceRange>> ranges;
  archive.ListSourceRanges(start, end, ranges.Callback());
  return ranges.Get();
}

// The result of a query on the file at `path`.
template <typename Result>
Result OfFile(RemoteArchive& archive, const std::string& path,
              void (RemoteArchive::*query)(const ZqSourceFile&, std::function<void(Result)>) const) {
  Awaited<Result> result;
  // Only the path is filled in, so a query that passes here gets by without the other fields of
  // the descriptor.
  ZqSourceFile file;
  file.filePath = path;
  (archive.*query)(file, result.Callback());
  return result.Get();
}

ZqValueResult<JpegImage> Thumbnail(RemoteArchive& archive, const std::string& path) {
  // Result is deduced from the signature of the member function passed, which is why neither
  // wrapper names it.
  return OfFile(archive, path, &RemoteArchive::GetThumbnail);
}

ZqValueResult<ZqSourceAttributes> Attributes(RemoteArchive& archive, const std::string& path) {
  return OfFile(archive, path, &RemoteArchive::GetSourceAttributes);
}

std::string Bytes(const JpegImage& image) {
  // Built with an explicit length, so that NUL bytes within the image do not cut the string short.
  return std::string(static_cast<const char*>(image.data->Data()), image.data->Size());
}

class RemoteArchiveTest : public ZqServerTest {
 protected:
  // Runs the body with a ready connection to a fake server of these options, in the private
  // network (unless the caller is in it already).
  void WithServer(ZqFakeRecordingServer::Options options,
                  const std::function<void(ZqFakeRecordingServer&, Client&)>& body, bool inNetwork = false) {
    const auto run = [&] {
      RemoteArchiveSettings settings;
      // Half a second, because some thumbnail cases have to run into this time-out before they can
      // end.
      settings.thumbnailSocketTimeoutMilliseconds = 500;
      RemoteArchiveSettings::Set(settings);
      // Declared before the client and so destroyed after it: the client object goes while its
      // server still stands. The server also goes before this lambda returns, which frees its
      // fixed ports for the next one.
      auto server = Start(options, "server");
      Client client(ZqTestManualServerRecord("127.0.0.1"));
      client.Connect();
      // A failed ASSERT leaves this lambda, so the body is run only with a connection that
      // reported ready.
      ASSERT_TRUE(client.events.WaitFor("ready"));
      body(*server, client);
      RemoteArchiveSettings::Set(RemoteArchiveSettings());
    };
    // A caller that loops over several servers enters the network once itself and passes true.
    // Going through InPrivateNetwork again would set up a second network and engine inside the
    // first.
    if (inNetwork) {
      run();
    } else {
      InPrivateNetwork(run);
    }
  }
};

TEST_F(RemoteArchiveTest, ListsTheRecordingsRangesAttributesAndThumbnailsOfAServer) {
  ZqFakeRecordingServer::Options options;
  options.recordings = 1000;
  options.thumbnails = true;
  WithServer(options, [](ZqFakeRecordingServer& server, Client& client) {
    RemoteArchive archive(client.connection);
    Recorder updates;
    const ZqScopedConnection update(archive.ConnectToUpdateSignal(updates.Adder("update")));

    // The recordings and the export; the broken and unknown entries are left out.
    ZqListResult<ZqSourceFile> files = Files(archive);
    ASSERT_TRUE(files.success) << files.error;
    // The 1000 recordings and the one export.
    ASSERT_EQ(files.values.size(), 1001u);
    // The test does not rely on the order of the listing. By path, "/exports" comes before "/rec",
    // which puts the export at the front, and the recordings follow in time order because their
    // names begin with the start time.
    std::sort(files.values.begin(), files.values.end(),
              [](const ZqSourceFile& a, const ZqSourceFile& b) { return a.filePath < b.filePath; });
    const ZqSourceFile& exported = files.values.front();
    EXPECT_EQ(exported.filePath, "/exports/clip.mp4");
    EXPECT_EQ(exported.type, ZqSourceType::OtherVideoFile);
    EXPECT_EQ(exported.start, At(0));
    EXPECT_EQ(exported.end, At(10));
    const ZqSourceFile& first = files.values[1];
    EXPECT_EQ(first.filePath, "/rec//2024-01-01T00.00.00UTC_to_2024-01-01T00.00.10UTC_abc00000.zqls");
    EXPECT_EQ(first.type, ZqSourceType::ZqlArrayRecording);
    // The identifier is the part of the file name between the last underscore and the extension.
    EXPECT_EQ(first.uniqueIdentifier, "abc00000");
    // The host is the one the connection uses, so that a file can be traced back to its server.
    EXPECT_EQ(first.host, client.connection->GetHostName());
    EXPECT_EQ(first.start, At(0));
    EXPECT_EQ(first.end, At(10));

    // The server's ranges: pairs of touching recordings, within the span asked for.
    const ZqListResult<ZqSourceRange> ranges = Ranges(archive);
    ASSERT_TRUE(ranges.success) << ranges.error;
    // Two recordings make a range, so 1000 give 500. The second range joins recordings 2 and 3, at
    // 30 to 40 and 40 to 50 seconds, which is why its second source is abc00003.
    ASSERT_EQ(ranges.values.size(), 500u);
    EXPECT_EQ(ranges.values[1].start, At(30));
    EXPECT_EQ(ranges.values[1].end, At(50));
    ASSERT_EQ(ranges.values[1].sourceFiles.size(), 2u);
    EXPECT_EQ(ranges.values[1].sourceFiles[1].uniqueIdentifier, "abc00003");
    // The pairs that begin at 0 and at 30 seconds lie within this minute.
    EXPECT_EQ(Ranges(archive, At(0), At(60)).values.size(), 2u);

    const ZqValueResult<ZqSourceAttributes> attributes = Attributes(archive, first.filePath);
    ASSERT_TRUE(attributes.success) << attributes.error;
    // The reply names the file it describes, which ties it to the path that was asked for.
    EXPECT_EQ(attributes.value->GetSourceAttributes().Get("filepath").GetString(), first.filePath);

    // The thumbnail request is the fixed text around the path, escaped where it must be.
    const ZqValueResult<JpegImage> thumbnail = Thumbnail(archive, first.filePath);
    ASSERT_TRUE(thumbnail.success) << thumbnail.error;
    // The fake server's image is the requested path between the JPEG start marker ff d8 and end
    // marker ff d9, so the bytes prove which path arrived.
    EXPECT_EQ(Bytes(*thumbnail.value), "\xff\xd8" + first.filePath + "\xff\xd9");
    // The server logs the request as a JSON string, which makes its line ends visible and keeps
    // the entry on one line. The path follows the command name directly and brings its own slash.
    EXPECT_EQ(server.WaitFor("THUMB"), "THUMB " + ZqValue(std::string("GET /com.brellix.storage.StorageModule."
                                                                      "GenerateThumbnail") +
                                                          first.filePath + " HTTP/1.1\r\nConnection: Close\r\n\r\n")
                                                      .ToJson(false));
    ASSERT_TRUE(Thumbnail(archive, "/rec/a b%.zqls").success);
    // The blank becomes %20 and the percent sign %25, while the slashes stay. Were the percent
    // sign sent bare, the receiver could take it for the start of an escape.
    EXPECT_EQ(
        server.WaitFor("THUMB"),
        "THUMB " + ZqValue(std::string("GET /com.brellix.storage.StorageModule.GenerateThumbnail/rec/a%20b%25.zqls "
                                       "HTTP/1.1\r\nConnection: Close\r\n\r\n"))
                       .ToJson(false));
    EXPECT_TRUE(Thumbnail(archive, "/rec/upper.zqls").success);

    // Each content-updated notification reaches the listeners once.
    Awaited<ZqKeyValueList> published;
    // Asks the fake server to send three notifications under the name the archive listens for.
    client.connection->SendWebSocketCommand(
        "test", "publish",
        ZqKeyValueList{{"name", ZqValue(RemoteArchiveWebsocketConnection::kUpdateNotification)}, {"count", 3}},
        published.Callback());
    // This waits for the reply to the command only. The notifications may come later, hence the
    // separate wait on the recorder.
    published.Get();
    EXPECT_TRUE(updates.WaitFor("update", 3));
    // Checked last, so that it covers the requests made above.
    EXPECT_TRUE(server.Faults().empty());
  });
}

// Thumbnail replies that are no image, and a path that would change the request, end in a failed
// result: nothing beyond the bound is allocated.
TEST_F(RemoteArchiveTest, HostileThumbnailRepliesAndPathsFailCleanly) {
  ZqFakeRecordingServer::Options options;
  options.thumbnails = true;
  WithServer(options, [](ZqFakeRecordingServer& server, Client& client) {
    RemoteArchive archive(client.connection);
    // The limit in the first message is 16 MiB (16 * 1024 * 1024), and the announced 100,000,000
    // bytes fail on the header alone. The short and the silent reply end through the socket
    // time-out of 500 ms. A length of zero is reported like a missing one. A line end in the path
    // would close the request line and let the rest pass as further headers or a second request.
    // The path with a NUL needs its explicit length of 4, or the string would stop after "/a".
    const struct {
      std::string path;
      std::string error;
    } cases[] = {
        {"/huge.zqls", "Failed to retrieve thumbnail, Content-Length 100000000 above the limit of 16777216 bytes"},
        {"/short.zqls", "Failed to retrieve thumbnail, timeout"},
        {"/nolength.zqls", "Failed to retrieve thumbnail, no content"},
        {"/zero.zqls", "Failed to retrieve thumbnail, no content"},
        {"/silent.zqls", "Failed to retrieve thumbnail, timeout"},
        {"/a.zqls HTTP/1.1\r\nHost: elsewhere\r\n\r\nGET /b",
         "Failed to retrieve thumbnail, Thumbnail path with a "
         "line end or NUL refused"},
        {std::string("/a\0b", 4), "Failed to retrieve thumbnail, Thumbnail path with a line end or NUL refused"},
    };
    for (const auto& c : cases) {
      const ZqValueResult<JpegImage> result = Thumbnail(archive, c.path);
      EXPECT_FALSE(result.success) << c.path;
      // A failed result carries no image, not even the part that had arrived.
      EXPECT_FALSE(result.value) << c.path;
      EXPECT_EQ(result.error, c.error) << c.path;
    }
    EXPECT_TRUE(server.Faults().empty());
  });
}

// A server that stops answering: every pending request fails after the command time-out, and so
// do requests on a connection whose session is gone.
TEST_F(RemoteArchiveTest, RequestsThatGetNoAnswerFailAfterTheTimeOut) {
  ZqFakeRecordingServer::Options options;
  options.recordings = 20;
  // Each entry is a storage command and the reply the fake server is to give; SILENT makes it give
  // none. ListFiles is not among them, so the file listing gets its names and then waits for the
  // metadata.
  options.storageReplies = {"GetMetaData=SILENT", "GetSourceAttributes=SILENT", "ListSourceRanges=SILENT"};
  WithServer(options, [](ZqFakeRecordingServer&, Client& client) {
    RemoteArchive archive(client.connection);
    Awaited<ZqListResult<ZqSourceFile>> files;
    Awaited<ZqListResult<ZqSourceRange>> ranges;
    Awaited<ZqValueResult<ZqSourceAttributes>> attributes;
    // The three requests are sent before the first wait, so their time-outs of two seconds
    // (commandTimeout in the fixture) run side by side. That also stays far below the 30 seconds
    // after which Awaited gives up.
    archive.ListSourceFiles(files.Callback());
    archive.ListSourceRanges(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), ranges.Callback());
    archive.GetSourceAttributes(ZqSourceFile(), attributes.Callback());
    const ZqListResult<ZqSourceFile> listed = files.Get();
    EXPECT_FALSE(listed.success);
    // The error names the step that failed, here the metadata and not the listing itself.
    EXPECT_EQ(listed.error, "GetMetaData failed: Timed out");
    EXPECT_TRUE(listed.values.empty());
    EXPECT_EQ(ranges.Get().error, "ListSourceRanges failed: Timed out");
    // Unlike the two listings, the attribute query reports the bare reason without the command's
    // name.
    EXPECT_EQ(attributes.Get().error, "Timed out");

    client.connection->Close();
    // With the session closed the listing already fails at its first command. Only the beginning
    // of the message is compared, as the test leaves the reason after it open.
    const ZqListResult<ZqSourceFile> closed = Files(archive);
    EXPECT_FALSE(closed.success);
    EXPECT_EQ(closed.error.rfind("ListFiles failed: ", 0), 0u) << closed.error;
  });
}

// Replies without the keys the archive reads: the listing fails or leaves the entry out, and a
// server without its own ranges gets them merged from its files.
TEST_F(RemoteArchiveTest, RepliesWithoutTheirKeysFailOrLeaveTheirEntryOut) {
  // `replies` overrides single commands of a server with 4 recordings and an export. In the first
  // case the ranges fall back on the file list, which fails too, so its error comes back for both.
  // In the second one entry without a filename spoils the whole list, while the server's own 2
  // ranges are unaffected. Unusable metadata only drops its entry: the listing succeeds with 0
  // files, and merging those gives 0 ranges.
  const struct {
    std::vector<std::string> replies;
    bool listed;
    std::string error;
    size_t files;
    std::string rangeError;
    size_t ranges;
  } cases[] = {
      {{"ListFiles={}", "ListSourceRanges={\"exception\":\"Unknown command\",\"command\":\"ListSourceRanges\"}"},
       false,
       "ListFiles failed: unknown",
       0,
       "ListFiles failed: unknown",
       0},
      {{"ListFiles={\"files\":[{\"type\":\"Recording\"}]}"},
       false,
       "Unreadable file list: ZqKeyValueList::Get() Invalid key: filename",
       0,
       "",
       2},
      {{"GetMetaData={\"sourceType\":\"Foo\",\"lengthInSeconds\":1}", "ListSourceRanges={\"error\":\"no ranges\"}"},
       true,
       "",
       0,
       "",
       0},
      {{"GetMetaData={\"recordTime\":1704067200}", "ListSourceRanges={\"status\":\"failed\"}"}, true, "", 0, "", 0},
      {{"ListSourceRanges={\"exception\":\"Unknown command\",\"command\":\"ListSourceRanges\"}"}, true, "", 5, "", 2},
      {{"ListSourceRanges={\"ranges\":[{\"start\":1}]}"}, true, "", 5, "", 2},
  };
  // One network and engine serve all cases; only the fake server and the client are made anew for
  // each.
  InPrivateNetwork([&] {
    for (const auto& c : cases) {
      ZqFakeRecordingServer::Options options;
      options.recordings = 4;
      options.storageReplies = c.replies;
      WithServer(
          options,
          [&](ZqFakeRecordingServer& server, Client& client) {
            RemoteArchive archive(client.connection);
            const ZqListResult<ZqSourceFile> files = Files(archive);
            EXPECT_EQ(files.success, c.listed) << c.replies[0];
            EXPECT_EQ(files.error, c.error) << c.replies[0];
            EXPECT_EQ(files.values.size(), c.files) << c.replies[0];
            const ZqListResult<ZqSourceRange> ranges = Ranges(archive);
            // An empty `rangeError` stands for success. In the last two cases the ranges are
            // merged from 5 files: the export at 0 to 10 seconds falls into the first pair, so the
            // result is again 2 ranges, 0 to 20 and 30 to 50.
            EXPECT_EQ(ranges.success, c.rangeError.empty()) << c.replies[0];
            EXPECT_EQ(ranges.error, c.rangeError) << c.replies[0];
            EXPECT_EQ(ranges.values.size(), c.ranges) << c.replies[0];
            EXPECT_TRUE(server.Faults().empty());
          },
          true);
    }
  });
}

// What a thumbnail reply reader makes of a head and body.
TEST(RemoteArchiveReplies, ThumbnailRepliesAreReadByTheirLastContentLengthWithinTheBound) {
  using Outcome = ThumbnailReply::Outcome;
  // `length` is the number read from the header, or -1 if none could be read. The header's name
  // matches in any case, blanks around the number are ignored, and of two lengths the last counts.
  // A readable number that is not positive gives NoLength but is still reported, as with -5. Text
  // such as "1e3" and the eleven-digit number give BadLength. With the limit of 1000 passed below,
  // 1001 is TooLarge, while 1000 is accepted and then fails for want of a body.
  const struct {
    std::string reply;
    Outcome outcome;
    long long length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", Outcome::Image, 3},
      {"HTTP/1.1 200 OK\r\ncontent-LENGTH:   3  \r\n\r\nabcdef", Outcome::Image, 3},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nab", Outcome::Image, 2},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", Outcome::ShortBody, 4},
      {"HTTP/1.1 200 OK\r\n\r\nabc", Outcome::NoLength, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Outcome::NoLength, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", Outcome::NoLength, -5},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n", Outcome::BadLength, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", Outcome::BadLength, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", Outcome::BadLength, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", Outcome::TooLarge, 1001},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", Outcome::ShortBody, 1000},
  };
  for (const auto& c : cases) {
    size_t position = 0;
    // Hands out one line without its line end and moves past it, so the blank line that closes the
    // head comes back as an empty string. Both lambdas share `position`, which makes the body
    // begin right where the head stopped.
    const auto readLine = [&] {
      const size_t end = c.reply.find("\r\n", position);
      // A head without its closing line would otherwise be cut with an invalid position.
      if (end == std::string::npos) throw std::runtime_error("the head ended early");
      std::string line = c.reply.substr(position, end - position);
      position = end + 2;
      return line;
    };
    const auto read = [&](void* buffer, size_t count) {
      // `position` does not pass the end of the reply, so the subtraction cannot wrap. At the end
      // this gives 0, which is how the reader learns that the body is short.
      const size_t n = std::min(count, c.reply.size() - position);
      std::memcpy(buffer, c.reply.data() + position, n);
      position += n;
      return n;
    };
    const ThumbnailReply reply = ReadThumbnailReply(readLine, read, 1000);
    EXPECT_EQ(reply.outcome, c.outcome) << c.reply;
    EXPECT_EQ(reply.contentLength, c.length) << c.reply;
    if (c.outcome == Outcome::Image) {
      // The expected image begins 4 characters after the start of the blank line's "\r\n\r\n" and
      // has the announced length: "abcdef" with a length of 3 gives "abc", and the rest is
      // ignored.
      EXPECT_EQ(std::string(static_cast<const char*>(reply.image->Data()), reply.image->Size()),
                c.reply.substr(c.reply.find("\r\n\r\n") + 4, static_cast<size_t>(c.length)));
    } else {
      EXPECT_FALSE(reply.image) << c.reply;
    }
  }
}

TEST(RemoteArchiveReplies, MetadataBecomesTheDescriptorOfTheListedFile) {
  // A file name in the recorder's own pattern, from which the identifier 0123abcd can be read.
  const std::string standard = "2024-01-01T00.00.00UTC_to_2024-01-01T00.00.10UTC_0123abcd.zqls";
  const ZqKeyValueList plain{{"recordTime", 1704067200.25}, {"lengthInSeconds", 10}};
  // A sourceType in the metadata goes before the type of the listing: the fourth case is listed as
  // an exportedVideo and still becomes a ZqlCameraRecording. The identifier is taken from the name
  // for recordings only, so the same name gives none when the file counts as an exported video.
  // The last case has no recordTime and is accepted all the same.
  const struct {
    ZqKeyValueList metaData;
    std::string filename;
    std::string listingType;
    ZqSourceType type;
    std::string identifier;
  } cases[] = {
      {plain, "/d//" + standard, "Recording", ZqSourceType::ZqlArrayRecording, "0123abcd"},
      {plain, "/d/" + standard, "exportedVideo", ZqSourceType::OtherVideoFile, ""},
      {plain, "/d/x.zqls", "EncryptedFile", ZqSourceType::EncryptedFile, ""},
      {ZqKeyValueList{{"recordTime", 1704067200.25}, {"lengthInSeconds", 10}, {"sourceType", "ZqlCameraRecording"}},
       "/d//" + standard, "exportedVideo", ZqSourceType::ZqlCameraRecording, "0123abcd"},
      {ZqKeyValueList("lengthInSeconds", 0), "/d/y", "Other", ZqSourceType::BrokenOrUnknownFile, ""},
  };
  for (const auto& c : cases) {
    const ZqSourceFile file = SourceFileFromMetaData(c.metaData, c.filename, c.listingType, "server");
    EXPECT_EQ(file.type, c.type) << c.filename;
    EXPECT_EQ(file.uniqueIdentifier, c.identifier) << c.filename;
    EXPECT_EQ(file.host, "server");
    EXPECT_EQ(file.filePath, c.filename);
  }
  const ZqSourceFile fractional = SourceFileFromMetaData(plain, "/x", "Recording", "server");
  // The fraction of recordTime survives, and the end is the start plus the length: 0.25 + 10 =
  // 10.25. A quarter has an exact binary form, so the input itself brings no rounding.
  EXPECT_EQ(fractional.start, At(0.25));
  EXPECT_EQ(fractional.end, At(10.25));
  // The first list has a sourceType that is not known, the second lacks lengthInSeconds, which is
  // required where recordTime is not.
  for (const ZqKeyValueList& bad :
       {ZqKeyValueList{{"lengthInSeconds", 1}, {"sourceType", "Foo"}}, ZqKeyValueList("recordTime", 1)}) {
    EXPECT_THROW(SourceFileFromMetaData(bad, "/x", "Recording", "server"), std::exception);
  }
  // The loop above already demands the exception; this block adds its text. An exception of
  // another type would escape the handler and fail the test.
  try {
    SourceFileFromMetaData(ZqKeyValueList{{"lengthInSeconds", 1}, {"sourceType", "Foo"}}, "/x", "Recording", "s");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown type string");
  }
}

TEST(RemoteArchiveReplies, RangeAndAttributeRepliesGiveTheirResults) {
  // The descriptor is written by its own AsList, so the range below holds a source in the form the
  // reader has to accept.
  const ZqKeyValueList file =
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, "h", "/f", "u", At(0), At(10), At(0)).AsList();
  const ZqKeyValueList range{{"start", At(0)}, {"end", At(10)}, {"sources", ZqValueList{ZqValue(file)}}};
  // A "status" is not needed for success, as the second case shows. An exception is joined with
  // the command by a blank, which stays at the end when no command is given. In the last case the
  // second range lacks its end: the result fails but keeps the range read before it, so `success`
  // has to be looked at before `values`.
  const struct {
    ZqKeyValueList reply;
    bool success;
    size_t values;
    std::string error;
  } cases[] = {
      {ZqKeyValueList{{"status", "success"}, {"ranges", ZqValueList{ZqValue(range)}}}, true, 1, ""},
      {ZqKeyValueList("ranges", ZqValueList{ZqValue(range)}), true, 1, ""},
      {ZqKeyValueList{{"exception", "Unknown command"}, {"command", "ListSourceRanges"}}, false, 0,
       "Unknown command ListSourceRanges"},
      {ZqKeyValueList("exception", "Unknown command"), false, 0, "Unknown command "},
      {ZqKeyValueList("error", "broken"), false, 0, "broken"},
      {ZqKeyValueList(), false, 0, "unknown"},
      {ZqKeyValueList("ranges", ZqValueList{ZqValue(range), ZqValue(ZqKeyValueList("start", At(0)))}), false, 1,
       "ZqListResult<ZqSourceRange>::ZqListResult(const ZqKeyValueList &, const std::string &) [RetType = "
       "ZqSourceRange]ZqKeyValueList::Get() Invalid key: end"},
  };
  for (const auto& c : cases) {
    const ZqListResult<ZqSourceRange> result = SourceRangesResultFromReply(c.reply, "ranges");
    EXPECT_EQ(result.success, c.success) << ZqValue(c.reply).ToJson(false);
    EXPECT_EQ(result.values.size(), c.values) << ZqValue(c.reply).ToJson(false);
    EXPECT_EQ(result.error, c.error) << ZqValue(c.reply).ToJson(false);
  }
  const ZqValueResult<ZqSourceAttributes> failed = SourceAttributesResultFromReply(ZqKeyValueList("error", "gone"), "");
  EXPECT_EQ(failed.error, "gone");
  const ZqValueResult<ZqSourceAttributes> unreadable =
      SourceAttributesResultFromReply(ZqKeyValueList("status", "success"), "");
  EXPECT_FALSE(unreadable.success);
  // Only the beginning is compared, which shows where the reading failed and leaves the detail
  // after it open.
  EXPECT_EQ(unreadable.error.rfind("ZqValueResult<ZqSourceAttributes>::ZqValueResult(const ZqKeyValueList &, const "
                                   "std::string &) [RetType = ZqSourceAttributes]",
                                   0),
            0u);
}

TEST(RemoteArchiveReplies, FilesThatOverlapOrTouchShareARange) {
  // The files differ in their times alone, so nothing else can decide which of them share a range.
  const auto file = [](double start, double end) {
    return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "h", "/f", "u", At(start), At(end), At(0));
  };
  // The first case is given out of order and touches at 10, which yields one range from 0 to 20. A
  // gap of one second keeps ranges apart. In the third case the later file ends earlier, and the
  // range must keep the end at 30 and not fall back to 10.
  const struct {
    std::vector<ZqSourceFile> files;
    std::vector<std::pair<double, double>> ranges;
  } cases[] = {
      {{file(10, 20), file(0, 10)}, {{0, 20}}},
      {{file(0, 10), file(11, 20)}, {{0, 10}, {11, 20}}},
      {{file(0, 30), file(5, 10)}, {{0, 30}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<ZqSourceRange> ranges = ZqSourceRangesOf(c.files);
    ASSERT_EQ(ranges.size(), c.ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, At(c.ranges[i].first));
      EXPECT_EQ(ranges[i].end, At(c.ranges[i].second));
    }
  }
  // A file that lies wholly within another does not change the span but is still listed as a
  // source.
  EXPECT_EQ(ZqSourceRangesOf({file(0, 30), file(5, 10)})[0].sourceFiles.size(), 2u);
}

// The channel's work queue: at most ten tasks at once, tasks not started when it goes are
// dropped, a running one ends first, and the last reference may go on one of its own tasks.
TEST(RemoteArchiveWebsocketConnectionTest, TasksRunTenAtATimeAndThoseNotStartedAreDroppedAtTheEnd) {
  // The connection is not opened; the queue works without a session.
  auto connection = std::make_shared<RemoteArchiveWebsocketConnection>(
      std::make_shared<ZqServerConnection>(ZqTestManualServerRecord("127.0.0.1")));
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int finished = 0;
  bool release = false;
  // One task more than may run at once, so that exactly one has to wait.
  for (int i = 0; i < 11; ++i) {
    connection->EnqueueCommand([&] {
      std::unique_lock<std::mutex> lock(mutex);
      // Counted under the mutex, so `most` holds the true peak. The task then blocks and keeps its
      // slot until the test releases it.
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      ++finished;
      changed.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // All ten must be inside their tasks at the same moment for this to come true, which a queue
    // with fewer slots would not reach.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return running == 10; }));
    EXPECT_EQ(most, 10);
    release = true;
    changed.notify_all();
    // The eleventh task gets its turn only now, after another has ended and lowered `running`.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == 11; }));
  }
  // Read without the lock, which is fine here: the eleventh finish was seen under the mutex, and
  // the tasks do not touch `most` after that.
  EXPECT_EQ(most, 10);

  // Ten tasks hold the queue while more wait; the destruction lets the running ones end (they end
  // once the connection is going) and drops the rest.
  const std::weak_ptr<RemoteArchiveWebsocketConnection> watch = connection;
  // Atomic because these tasks count without holding the mutex.
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int> late{0};
  for (int i = 0; i < 10; ++i) {
    // A weak pointer expires when the last strong reference goes, before the destructor runs, so
    // these tasks cannot end until the destruction has begun. If the queue held a strong reference
    // to its owner while a task runs, they would spin forever.
    connection->EnqueueCommand([&] {
      ++started;
      while (!watch.expired()) std::this_thread::yield();
      ++ended;
    });
  }
  // These find the ten slots taken once the tasks above are running. The wait that follows is
  // needed for the count below: a blocking task not yet started would be dropped with the rest,
  // and `ended` would stay under 10.
  for (int i = 0; i < 5; ++i) connection->EnqueueCommand([&] { ++late; });
  while (started < 10) std::this_thread::yield();
  // The test holds the last reference, so the destructor runs right here.
  connection.reset();
  // Checked without a wait, because the destructor may return only after the running tasks have
  // ended.
  EXPECT_EQ(ended, 10);
  // A slot that frees up during the destruction must not be given to a waiting task, which would
  // use a connection that is going.
  EXPECT_EQ(late, 0);

  // The last reference released on the queue's own task.
  auto own = std::make_shared<RemoteArchiveWebsocketConnection>(
      std::make_shared<ZqServerConnection>(ZqTestManualServerRecord("127.0.0.1")));
  std::promise<void> done;
  // `own` is captured by reference, so the task adds no reference and the reset inside it destroys
  // the connection on the queue's own thread. There the destructor must not wait for the running
  // task, since that is the task it is called from.
  own->EnqueueCommand([&own, &done] {
    own.reset();
    done.set_value();
  });
  // The promise is set after the reset, so it shows that the destructor returned. The time limit
  // turns a reset that hangs into a failed expectation.
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
