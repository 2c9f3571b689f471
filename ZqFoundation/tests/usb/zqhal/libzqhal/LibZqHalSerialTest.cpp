// The serial transport: the port, its settings as stty reads them, long device names, a session
// without a port, the authentication setting and serial exchanges of several threads.

#include "zqf/usb/zqhal/libzqhal/zqhal_internal.h"

#include "support/ZqTestTools.h"
#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lib_zq_hal_serial_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::SizeIs;

namespace {

// A session whose serial port is open but not authenticated yet.
class LibZqHalSerialPort : public testing::Test {
 protected:
  // The port is built on the card, so card_ has to be declared before port_: members are
  // constructed in the order of their declaration.
  LibZqHalSerialPort() : port_(card_) {
    card_.SetAuthenticationBlock(ZqDummyAuthenticationBlock());
    handle_ = libzqhal_open();
  }
  // The handle is closed while the port and the card still exist, since members are destroyed only
  // after this body has run.
  ~LibZqHalSerialPort() override { libzqhal_close(handle_); }

  ZqSimulatedControllerCard card_;
  ZqSimulatedControllerCardSerialPort port_;
  ZqTestTempFolder settings_;
  libzqhal_handle_t* handle_ = nullptr;
};

TEST_F(LibZqHalSerialPort, SetsTheLineTo115200BaudRawAndThreeSecondReadsAsSttyShows) {
  ASSERT_EQ(libzqhal_open_serial_port(handle_, port_.GetPath().c_str()), LIBZQHAL_SUCCESS);
  // Line settings belong to the terminal and not to one descriptor, so another process can read
  // what the library set while the port is open.
  const auto stty = zqtest::RunRedirected("stty -a -F " + port_.GetPath(), " 2>&1");
  ASSERT_EQ(stty.exitCode, 0) << stty.output;
  EXPECT_THAT(stty.output, HasSubstr("speed 115200 baud"));
  // The time counts tenths of a second, so 30 is three seconds. With min = 0, a read returns after
  // that time even if no byte came.
  EXPECT_THAT(stty.output, HasSubstr("min = 0; time = 30;"));
  // The blank in "-echo " matters: without it, "-echonl" would satisfy the check too.
  for (const char* flag : {"-inlcr", "-igncr", "-icrnl", "-ixon", "-ixoff", "-onlcr", "-ocrnl", "-echo ", "-echonl",
                           "-isig", "-icanon", "-iexten"}) {
    EXPECT_THAT(stty.output, HasSubstr(flag));
  }
  EXPECT_EQ(libzqhal_close_serial_port(handle_), LIBZQHAL_SUCCESS);
}

TEST_F(LibZqHalSerialPort, AcceptsDeviceNamesUpToPathMaxMinusOne) {
  // A link to the port at a path of exactly PATH_MAX - 1 characters, as deep as names allow.
  std::string folder = settings_.Path().string();
  const std::string link = "/card";
  // Adds components of 200 characters, below the usual limit of 255 for a name, while another one
  // and the link still fit. With a PATH_MAX of 4096, a start of 20 characters grows to 4040 in 20
  // rounds.
  while (folder.size() + 1 + 200 + link.size() < PATH_MAX - 1) {
    folder += "/" + std::string(200, 'd');
  }
  // The last component takes what is left after its slash and the link. From 4040 characters that
  // is 49, and 4040 + 1 + 49 + 5 gives 4095.
  folder += "/" + std::string(PATH_MAX - 1 - folder.size() - 1 - link.size(), 'e');
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string path = folder + link;
  ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
  // The port's own path cannot be chosen, so a link lends it the long name.
  ASSERT_EQ(::symlink(port_.GetPath().c_str(), path.c_str()), 0);
  ASSERT_EQ(libzqhal_open_serial_port(handle_, path.c_str()), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_close_serial_port(handle_), LIBZQHAL_SUCCESS);

  // One character more makes 4096, which together with the terminating null no longer fits into
  // PATH_MAX bytes.
  const std::string tooLong = path + "x";
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_open_serial_port(handle_, tooLong.c_str()), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given serial port name is too long (4096 characters)."));
  EXPECT_EQ(libzqhal_open_serial_port(handle_, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given serial port is NULL."));
}

TEST_F(LibZqHalSerialPort, ReportsAPortThatCannotBeOpenedOrClosed) {
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_open_serial_port(handle_, (settings_.Path() / "no-such-port").c_str()),
            LIBZQHAL_ERROR_SERIAL_PORT);
  // The first line carries the errno of the failed open, 2 for a missing file; the second carries
  // the library's own error code.
  EXPECT_THAT(errors.Lines("libzqhal error"), ElementsAre(HasSubstr("(2) Failed to open serial port \""),
                                                          HasSubstr("(0x80000008) Failed to open serial "
                                                                    "port.")));
  // A file is no terminal: configuring it fails and it is closed again.
  const auto file = settings_.Path() / "plain";
  ZqTestTempFolder::WriteFile(file, "x");
  EXPECT_EQ(libzqhal_open_serial_port(handle_, file.c_str()), LIBZQHAL_ERROR_SERIAL_PORT);
  EXPECT_THAT(errors.Text(), HasSubstr("attributes"));
  // The failed attempt left no port in the handle, so there is nothing to close. The library notes
  // this as a warning, not as an error.
  EXPECT_EQ(libzqhal_close_serial_port(handle_), LIBZQHAL_ERROR_INVALID_HANDLE);
  EXPECT_THAT(errors.Lines("libzqhal warning"),
              testing::Contains(HasSubstr("(0x80000001) No open serial port found.")));
}

TEST_F(LibZqHalSerialPort, OpeningDoesNotSwitchTheTransportAndClosingSwitchesBackToUsb) {
  ASSERT_EQ(libzqhal_open_serial_port(handle_, port_.GetPath().c_str()), LIBZQHAL_SUCCESS);
  libzqhal_screen_brightness_t level = 0;
  {
    ZqStreamCapture errors(2);
    // The transport is still USB, and this handle has no USB callback, so the call fails before
    // anything is sent.
    EXPECT_EQ(libzqhal_get_device_screen_brightness(handle_, &level), LIBZQHAL_ERROR_NO_CALLBACK);
  }
  // Nothing may have reached the port that is open but not in use.
  EXPECT_EQ(port_.GetBytesSeen(), 0u);
  ASSERT_EQ(libzqhal_use_serial_port(handle_), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_close_serial_port(handle_), LIBZQHAL_SUCCESS);
  // A new capture, so that "over USB." must come from the call after closing and not from the
  // earlier one.
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_screen_brightness(handle_, &level), LIBZQHAL_ERROR_NO_CALLBACK);
  EXPECT_THAT(errors.Text(), HasSubstr("over USB."));
}

TEST_F(LibZqHalSerialPort, WithoutAPortEveryExchangeFailsAndNothingReachesStandardInput) {
  // Standard input becomes the write end of a pipe, so that a write to descriptor 0 would show.
  int pipe[2];
  // Non-blocking, so that reading the empty pipe at the end returns at once instead of waiting.
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  // Keeps the real standard input, which is put back before the results are judged.
  const int savedInput = ::dup(0);
  ASSERT_EQ(::dup2(pipe[1], 0), 0);
  // Chooses the serial transport although no port was ever opened on this handle.
  ASSERT_EQ(libzqhal_use_serial_port(handle_), LIBZQHAL_SUCCESS);
  libzqhal_screen_brightness_t level = 0;
  libzqhal_status_t status;
  const uint8_t frame[16] = {};
  std::vector<uint32_t> results;
  // With a usable setting in place, authentication gets as far as the missing port. Without it,
  // the call would fail with LIBZQHAL_ERROR_SERIAL_PORT because of the setting.
  ZqWriteAuthenticationSetting(settings_.Path(), ZqDummyAuthenticationBlock());
  libzqhal_set_settings_directory(handle_, settings_.Path().c_str());
  {
    ZqStreamCapture errors(2);
    results.push_back(libzqhal_get_device_screen_brightness(handle_, &level));
    results.push_back(libzqhal_set_device_screen_brightness(handle_, 3));
    results.push_back(libzqhal_get_device_status(handle_, &status));
    results.push_back(libzqhal_write_complete_screen_frame(handle_, frame, sizeof(frame)));
    results.push_back(libzqhal_authenticate_serial_port_connection(handle_));
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000013) No open serial port."));
  }
  ::dup2(savedInput, 0);
  ::close(savedInput);
  uint8_t byte = 0;
  // The write end is still open in pipe[1], so an empty pipe gives -1 with EAGAIN; with no writer
  // left, it would give 0 for end of file. One byte written to descriptor 0 would make this return
  // 1.
  EXPECT_EQ(::read(pipe[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_THAT(results, testing::Each(LIBZQHAL_ERROR_SERIAL_IO));
}

TEST_F(LibZqHalSerialPort, OpensAndClosesAnAuthenticatedSession) {
  ZqWriteAuthenticationSetting(settings_.Path(), ZqDummyAuthenticationBlock());
  // The folder has to be known before authentication, which takes the block from the setting
  // stored there.
  ASSERT_EQ(libzqhal_set_settings_directory(handle_, settings_.Path().c_str()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_open_serial_port(handle_, port_.GetPath().c_str()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_use_serial_port(handle_), LIBZQHAL_SUCCESS);
  ZqStreamCapture errors(2);
  // Verbose mode prints to standard output, so both streams are captured before it is switched on.
  ZqStreamCapture output(1);
  ASSERT_EQ(libzqhal_enable_verbose_mode(handle_), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_authenticate_serial_port_connection(handle_), LIBZQHAL_SUCCESS);
  EXPECT_TRUE(card_.IsAuthenticated());
  // Opening the port and switching to it sent no request: authentication is the first one the card
  // sees.
  ASSERT_EQ(card_.Requests().size(), 1u);
  EXPECT_EQ(card_.Requests()[0].command, 129);
  EXPECT_EQ(card_.Requests()[0].payload, ZqDummyAuthenticationBlock());
  libzqhal_device_version_t version;
  // An ordinary request has to work over the same port once the card has accepted the block.
  ASSERT_EQ(libzqhal_get_device_version(handle_, &version), LIBZQHAL_SUCCESS);
  EXPECT_EQ(version.usb_product_id, 0x0C02);
  EXPECT_THAT(output.Text(), HasSubstr("  Request command   : 129\n  Request flags     : 2\n"));
  EXPECT_THAT(output.Text(), HasSubstr("  Packet size       : 78\n"));
  EXPECT_EQ(libzqhal_close_serial_port(handle_), LIBZQHAL_SUCCESS);
  EXPECT_THAT(output.Text(), HasSubstr("Closing serial port \"" + port_.GetPath() + "\"."));
  // The block is the firmware's secret: it never shows, in neither stream.
  const std::string block(ZqDummyAuthenticationBlock().begin(), ZqDummyAuthenticationBlock().end());
  for (const std::string& text : {errors.Text(), output.Text()}) {
    // Looks for the first 16 characters only, so that a block printed in part or broken into lines
    // would still be found.
    EXPECT_THAT(text, Not(HasSubstr(block.substr(0, 16))));
    EXPECT_THAT(text, Not(HasSubstr("7a7174657374")));  // its first bytes in hexadecimal
  }
}

TEST_F(LibZqHalSerialPort, RefusesToAuthenticateWithoutAUsableSettingAndSendsNothing) {
  // Each case spoils one thing about the setting. The message is a part of the first error line,
  // the only line that differs between the cases; an empty prepare means that no settings folder
  // is given at all.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    const char* message;
  };
  const Case cases[] = {
      {"no settings folder", nullptr, "No settings folder is set"},
      {"no file", [](const auto&) {}, "cannot be read (No such file or directory)"},
      {"readable by others",
       [](const auto& folder) { ZqWriteAuthenticationSetting(folder, ZqDummyAuthenticationBlock(), 0644); },
       "must have mode 0600, not 0644"},
      {"writable by the group",
       [](const auto& folder) { ZqWriteAuthenticationSetting(folder, ZqDummyAuthenticationBlock(), 0620); },
       "must have mode 0600, not 0620"},
      {"too short", [](const auto& folder) { ZqWriteAuthenticationSetting(folder, std::vector<uint8_t>(63, 'x')); },
       "must hold 64 bytes"},
      {"a link",
       [](const auto& folder) {
         // The file behind the link has the right contents, so only the link can be the reason for
         // the refusal. The expected text is the system's wording for ELOOP.
         const auto target = ZqWriteAuthenticationSetting(folder, ZqDummyAuthenticationBlock());
         std::filesystem::rename(target, folder / "elsewhere");
         std::filesystem::create_symlink(folder / "elsewhere", target);
       },
       "cannot be read (Too many levels of symbolic links)"},
      {"a folder", [](const auto& folder) { std::filesystem::create_directory(folder / "serialAuthenticationBlock"); },
       "is not a file"},
  };
  ASSERT_EQ(libzqhal_open_serial_port(handle_, port_.GetPath().c_str()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_use_serial_port(handle_), LIBZQHAL_SUCCESS);
  // The handle is shared by the cases and keeps the folder it was last given, so the case without
  // a folder has to come first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no file left by the one before can decide the result.
    ZqTestTempFolder folder;
    if (c.prepare) {
      c.prepare(folder.Path());
      ASSERT_EQ(libzqhal_set_settings_directory(handle_, folder.Path().c_str()), LIBZQHAL_SUCCESS);
    }
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_authenticate_serial_port_connection(handle_), LIBZQHAL_ERROR_SERIAL_PORT);
    EXPECT_THAT(errors.Lines("libzqhal error"),
                ElementsAre(HasSubstr(c.message), HasSubstr("(0x80000008) Failed to authenticate serial port "
                                                            "connection.")));
  }
  // Checked after the last case: the setting is judged before the first byte goes out, so no
  // refusal left a trace on the port.
  EXPECT_EQ(port_.GetBytesSeen(), 0u);
  EXPECT_FALSE(card_.IsAuthenticated());
}

TEST_F(LibZqHalSerialPort, RefusesASettingOfAnotherOwner) {
  // Giving a file to another user takes root's rights. The test is skipped without them, as the
  // wrong owner could not be set up.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the setting another owner";
  const auto path = ZqWriteAuthenticationSetting(settings_.Path(), ZqDummyAuthenticationBlock());
  // The contents stay valid. As the test runs as root here, user 65534 is certainly not the one
  // running it.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  libzqhal_set_settings_directory(handle_, settings_.Path().c_str());
  libzqhal_open_serial_port(handle_, port_.GetPath().c_str());
  libzqhal_use_serial_port(handle_);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_authenticate_serial_port_connection(handle_), LIBZQHAL_ERROR_SERIAL_PORT);
  EXPECT_THAT(errors.Text(), HasSubstr("is not owned by the user."));
  EXPECT_EQ(port_.GetBytesSeen(), 0u);
}

TEST(LibZqHalSerialSession, ExchangesOfSeveralThreadsNeverInterleave) {
  ZqHalCardSession session(ZqCardFace::Serial);
  std::vector<uint8_t> record(3000);
  // Multiplying by 7 and keeping the low byte gives a pattern that repeats only after 256 bytes; i
  // = 37 gives 259, stored as 3. Pieces that are lost, shifted or mixed with another answer would
  // break it.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
  session.Card().SetRecord(0x70, 0, record);
  // Both threads add to this count, so it has to be atomic.
  std::atomic<int> failures{0};
  // Each round mixes a short answer, a long one and a write, so the threads meet at different
  // points of an exchange. The lambda refers to locals of the test, so both threads must be joined
  // before it ends.
  auto work = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      libzqhal_device_version_t version;
      std::vector<uint8_t> received(3000);
      if (libzqhal_get_device_version(session.Handle(), &version) != 0 || version.usb_product_id != 0x0C02) ++failures;
      // Reads the 3000-byte record in one call. Its length gives the other thread the most time to
      // break in, and the comparison would show foreign bytes.
      if (zqhal_uart_read_request(session.Handle(), 0x70, 0, 0, nullptr, 0, received.data(), 3000) != 0 ||
          received != record) {
        ++failures;
      }
      // The remainder keeps the level between 0 and 15.
      if (libzqhal_set_device_screen_brightness(session.Handle(), static_cast<uint8_t>(i % 16)) != 0) ++failures;
    }
  };
  std::thread first(work, 20);
  std::thread second(work, 20);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  // Two threads with 20 rounds of three exchanges make 120 requests, so none was lost or sent
  // twice.
  EXPECT_THAT(session.Card().Requests(), SizeIs(120));
}

}  // namespace

}  // namespace lib_zq_hal_serial_test
