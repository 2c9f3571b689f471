// The image view over a loopback HTTPS server (the Python test server with a test authority) and
// python3's plain HTTP server: only the last request's picture is shown, cached pictures come
// without a fetch, file URLs are read as paths, the spinner's size follows the view's.
#include <shell/controls/ImageCache.h>
#include <shell/controls/ZQLAsyncImageView.h>

#include "ControlsTestApplication.h"

#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/network/http/ZqTlsClientSettings.h>

#include <QApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlasync_image_view_test {

namespace {

// The server's folder holds red.png and blue.png (8 x 8).
struct Server {
  // Holds the pictures under www, the certificates and the logs.
  std::filesystem::path folder;
  std::unique_ptr<zqtest::TestCertificates> certificates;
  std::unique_ptr<zqtest::TestPythonHttpsServer> server;
};

void WritePicture(const std::filesystem::path& path, QColor color) {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(color);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Starts the server on first use and shares it among the tests of this program.
Server& TheServer() {
  static Server* shared = [] {
    auto* made = new Server;
    // The process id keeps test programs that run at the same time out of each other's folders.
    made->folder = std::filesystem::temp_directory_path() / ("zq-image-view-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made->folder / "www");
    WritePicture(made->folder / "www" / "red.png", Qt::red);
    WritePicture(made->folder / "www" / "blue.png", Qt::blue);
    made->certificates = std::make_unique<zqtest::TestCertificates>(made->folder / "certificates");
    // The server's certificate comes from this test authority, which the client would otherwise
    // have no reason to accept.
    ZqTlsClientSettings::AddTrustedAuthorities(made->certificates->Authority());
    made->server = std::make_unique<zqtest::TestPythonHttpsServer>(
        std::filesystem::path(ZQ_SOURCE_DIR) / "ZqFoundation/tests/data/network/https_test_server.py",
        made->folder / "www", made->certificates->Certificate("server"), made->certificates->Key("server"),
        made->folder / "server.log");
    // Runs at exit, when the static pointer is long set, so TheServer() only returns it. The
    // error_code form keeps a failed removal from throwing there.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TheServer().folder, ignored);
    });
    return made;
  }();
  return *shared;
}

// Samples a pixel near the middle of an 8 x 8 picture. A null image gives an invalid colour, which
// equals none of the expected ones.
QColor ColorOf(const QImage& image) { return image.isNull() ? QColor() : image.pixelColor(4, 4); }

// The application base is constructed before the view member; Qt does not allow a widget without a
// QApplication.
class ZQLAsyncImageViewTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_TOOL("openssl");
    TheServer();  // its authority trusted before the first download
    view.resize(40, 40);
    // Records each finished download in order of completion, whether or not its picture was shown,
    // so tests can check both order and outcome.
    QObject::connect(&view, &ZQLAsyncImageView::downloadFinished,
                     [this](ZQLAsyncImageView*, const QString& url, bool shown) {
                       finished.push_back({url.toStdString(), shown});
                     });
  }
  // A URL of the server's; the query (which the server ignores) keeps the cache keys of the
  // tests apart.
  std::string Url(const std::string& path) {
    return "https://localhost:" + std::to_string(TheServer().server->Port()) + "/" + path + "?" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void Download(const std::string& url, const QImage& placeholder = QImage(), bool spinner = false) {
    view.downloadImageFromURL(QString::fromStdString(url), placeholder, QImage(), spinner);
  }
  // The count covers the whole test, not just the latest download: a third download is awaited
  // with 3. Events are handled inside the condition so that finished signals can arrive during the
  // wait.
  void WaitForFinished(size_t count) {
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return finished.size() >= count;
    }));
  }

  ZQLAsyncImageView view;
  std::vector<std::pair<std::string, bool>> finished;
};

TEST_F(ZQLAsyncImageViewTest, AnEarlierDownloadThatFinishesLaterDoesNotReplaceTheNewerPicture) {
  // The red picture trickles in over a second; the blue one, asked for after it, comes at once.
  const std::string slow = Url("trickle/red.png");
  const std::string fast = Url("blue.png");
  Download(slow);
  Download(fast);
  WaitForFinished(2);
  // The blue picture finishes first and is shown. The red one still runs to its end and reports
  // false, because a newer request has taken its place.
  EXPECT_EQ(finished, (std::vector<std::pair<std::string, bool>>{{fast, true}, {slow, false}}));
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::blue));
  EXPECT_TRUE(ImageCache::sharedInstance().imageForKey(QString::fromStdString(slow)).has_value())
      << "the earlier picture is still cached";
}

TEST_F(ZQLAsyncImageViewTest, AnEarlierDownloadThatFinishesFirstIsNotShownEither) {
  const std::string fast = Url("blue.png");
  const std::string slow = Url("trickle/red.png");
  // Here the superseded request is the quick one: blue finishes while red is still trickling in,
  // and must not appear even for that moment.
  Download(fast);
  Download(slow);
  WaitForFinished(2);
  EXPECT_EQ(finished, (std::vector<std::pair<std::string, bool>>{{fast, false}, {slow, true}}));
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::red));
}

TEST_F(ZQLAsyncImageViewTest, ARunningDownloadDoesNotReplaceACachedPictureAskedForAfterIt) {
  const std::string cached = Url("blue.png");
  Download(cached);
  WaitForFinished(1);
  ZQLAsyncImageView other;
  other.downloadImageFromURL(QString::fromStdString(Url("trickle/red.png")));
  // The cached picture comes at once; the red one arrives later.
  QObject::connect(&other, &ZQLAsyncImageView::downloadFinished,
                   [this](ZQLAsyncImageView*, const QString& url, bool shown) {
                     finished.push_back({url.toStdString(), shown});
                   });
  other.downloadImageFromURL(QString::fromStdString(cached));
  EXPECT_EQ(ColorOf(other.image()), QColor(Qt::blue));
  // Entry 0 is the fixture view's own fetch of blue. Entry 1 has to be the red download of the
  // other view, because a picture taken from the cache reports no finish; if it did, entry 1 would
  // be true.
  WaitForFinished(2);
  EXPECT_FALSE(finished[1].second);
  EXPECT_EQ(ColorOf(other.image()), QColor(Qt::blue));
}

TEST_F(ZQLAsyncImageViewTest, ACachedPictureIsShownAtOnceWithoutAFetchOrSpinner) {
  const std::string url = Url("blue.png");
  Download(url, QImage(), true);
  // No events have been handled since the request, so the spinner is seen before the download can
  // report.
  ASSERT_NE(view.spinningWheel(), nullptr);
  WaitForFinished(1);
  EXPECT_EQ(view.spinningWheel(), nullptr) << "removed with the picture";
  ZQLAsyncImageView second;
  second.resize(64, 64);
  second.downloadImageFromURL(QString::fromStdString(url), QImage(), QImage(), true);
  // These checks follow the call with no event handling in between, so the picture must have been
  // set inside the call itself.
  EXPECT_EQ(ColorOf(second.image()), QColor(Qt::blue)) << "at once";
  EXPECT_FALSE(second.downloading());
  EXPECT_EQ(second.spinningWheel(), nullptr);
}

TEST_F(ZQLAsyncImageViewTest, AFailedDownloadLeavesThePlaceholderAndTheSpinner) {
  QImage placeholder(8, 8, QImage::Format_ARGB32);
  placeholder.fill(Qt::gray);
  Download(Url("status-404/blue.png"), placeholder, true);
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::gray));
  WaitForFinished(1);
  EXPECT_FALSE(finished[0].second);
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::gray));
  // Only a shown picture or a cancel removes the spinner; a failure leaves it in place.
  EXPECT_NE(view.spinningWheel(), nullptr);
  // A server that refuses, and an address of a scheme that is not fetched, fail the same way.
  const zqtest::RefusedLoopbackPort refused;
  Download("http://127.0.0.1:" + std::to_string(refused.Port()) + "/blue.png", placeholder);
  WaitForFinished(2);
  EXPECT_FALSE(finished[1].second);
  // The unsupported scheme still reports through the signal, so a caller waiting for the finish is
  // not left hanging.
  Download("ftp://localhost/blue.png", placeholder);
  WaitForFinished(3);
  EXPECT_FALSE(finished[2].second);
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::gray));
}

TEST_F(ZQLAsyncImageViewTest, ACancelledDownloadShowsNothing) {
  Download(Url("trickle/red.png"), QImage(), true);
  view.cancelDownload();
  EXPECT_EQ(view.spinningWheel(), nullptr);
  EXPECT_FALSE(view.downloading());
  // A cancelled download reports its finish too, with shown false. The image stays null because no
  // placeholder was given.
  WaitForFinished(1);
  EXPECT_FALSE(finished[0].second);
  EXPECT_TRUE(view.image().isNull());
}

TEST_F(ZQLAsyncImageViewTest, APlainHttpPictureComesThroughTheSameClient) {
  // python3's own HTTP server on a loopback port it chose, serving the same folder: "Serving HTTP
  // on 127.0.0.1 port <port> (...".
  zqtest::TestProcess server({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              (TheServer().folder / "www").string(), "0"},
                             TheServer().folder / "http-server.log", true);
  // The server was started with port 0, so the system picks a free port and this line is the only
  // place to learn it. The -u option keeps python from holding the line back in its output buffer.
  const std::string serving = server.ReadLine(std::chrono::seconds(10));
  const std::string prefix = "Serving HTTP on 127.0.0.1 port ";
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(serving.rfind(prefix, 0), 0u) << serving;
  // stoi stops at the first character that is not a digit, so "8123 (http..." gives 8123.
  const int port = std::stoi(serving.substr(prefix.size()));
  ASSERT_GT(port, 0) << serving;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/red.png";
  Download(url, QImage(), true);
  WaitForFinished(1);
  EXPECT_EQ(finished[0], std::make_pair(url, true));
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::red));
  EXPECT_EQ(view.spinningWheel(), nullptr);
}

TEST(ZQLAsyncImageViewFileTest, AFileUrlIsReadFromItsPathWhateverItHolds) {
  controls_test::Application();
  ZqTestTempFolder folder;
  const std::filesystem::path path = folder / "a #?%20 b;c.png";
  WritePicture(path, Qt::green);
  ZQLAsyncImageView view;
  bool shown = false;
  QObject::connect(&view, &ZQLAsyncImageView::downloadFinished,
                   [&shown](ZQLAsyncImageView*, const QString&, bool wasShown) { shown = wasShown; });
  view.downloadImageFromURL(QString::fromStdString("file://" + path.string()));
  // A failed read would leave shown false and end in the wait's timeout.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return shown;
  }));
  EXPECT_EQ(ColorOf(view.image()), QColor(Qt::green));
}

TEST(ZQLAsyncImageViewSpinnerTest, TheSpinnersSizeFollowsTheViews) {
  controls_test::Application();
  struct Case {
    QSize view;
    std::optional<QRect> spinner;  // none: left where it was made
  };
  // A placed spinner is centred: in 200 x 100 a 32-pixel square starts at 100 - 16 = 84 and 50 -
  // 16 = 34, and in 20 x 20 a 16-pixel one starts at 10 - 8 = 2. The sizes 63 x 64 and 10 x 40 are
  // ones for which the spinner is not placed.
  const std::vector<Case> cases = {
      {{64, 64}, QRect(16, 16, 32, 32)}, {{200, 100}, QRect(84, 34, 32, 32)},
      {{20, 20}, QRect(2, 2, 16, 16)},   {{63, 64}, std::nullopt},
      {{10, 40}, std::nullopt},
  };
  // Taken from a fresh progress bar rather than written as numbers, because the size hint depends
  // on the style and font.
  const QRect made(QPoint(0, 0), QProgressBar().sizeHint());  // as shown without a size
  for (const Case& c : cases) {
    ZQLAsyncImageView view;
    view.resize(c.view);
    view.addLoadingSpinner();
    ASSERT_NE(view.spinningWheel(), nullptr);
    EXPECT_EQ(view.spinningWheel()->geometry(), c.spinner.value_or(made)) << c.view.width() << "x" << c.view.height();
    view.removeLoadingSpinner();
    EXPECT_EQ(view.spinningWheel(), nullptr);
  }
}

TEST(ImageCacheTest, DropsTheLeastRecentlyUsedPictureWhenFull) {
  controls_test::Application();
  QImage picture(16, 16, QImage::Format_ARGB32);  // 1024 bytes
  picture.fill(Qt::red);
  // Two pictures take 2048 bytes and fit; a third would make 3072, more than 3000, so one has to
  // go. A cache of its own keeps the test away from the shared instance.
  ImageCache cache(3000);
  cache.insertImage(picture, "a");
  cache.insertImage(picture, "b");
  // The lookup itself counts as a use, which is why the next insertion drops "b" although "a" was
  // inserted earlier.
  EXPECT_TRUE(cache.imageForKey("a").has_value());  // "b" is now the oldest
  cache.insertImage(picture, "c");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.imageForKey("b").has_value());
  EXPECT_TRUE(cache.imageForKey("a").has_value());
  QImage other = picture;
  other.fill(Qt::blue);
  cache.insertImage(other, "a");
  EXPECT_EQ(cache.imageForKey("a")->pixelColor(0, 0), QColor(Qt::red)) << "a present key is kept";
  // 64 x 64 pixels of 4 bytes are 16384 bytes. The picture is turned away without emptying the
  // cache first, as the 2048 bytes below show: "a" and "c" are both still there.
  cache.insertImage(QImage(64, 64, QImage::Format_ARGB32), "huge");
  EXPECT_FALSE(cache.imageForKey("huge").has_value()) << "larger than the cache";
  EXPECT_EQ(cache.sizeInBytes(), 2048);
}

}  // namespace

}  // namespace zqlasync_image_view_test
