/*
 * Runs the primary and secondary receiver set-ups against a fake receiver on a pseudo-terminal and
 * checks the requests sent, the log lines and the number of attempts. The item tables are encoded
 * here separately from the set-up code, so a wrong key, value or order shows as a byte difference.
 * The fake serves its port on its own thread while the set-up call blocks in the test or in a
 * thread of its own. Frames and log counts are read after those calls have returned.
 */
#include <zqf/ublox/UbxSetup.h>

#include <zqf/log/ZqBasicLogger.h>
#include <zqf/ublox/UbxProtocol.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ubx_setup_test {

namespace {

using Bytes = std::vector<unsigned char>;

// The configuration a set-up must write: key id, value size, value, and u-blox's name of the key.
struct Item {
  uint32_t key;
  // Number of value bytes on the wire: 1, 2 or 4 in these tables.
  int size;
  uint32_t value;
  const char* name;
};

// Gives the item part of a set request, or of a get request when `withValues` is false and the
// keys stand alone. Key 0x30210001 with the two-byte value 1000 becomes 01 00 21 30 E8 03, or just
// 01 00 21 30.
Bytes Encode(const std::vector<Item>& items, bool withValues) {
  Bytes bytes;
  for (const Item& item : items) {
    // Shifting sends the low byte first whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(item.key >> (8 * i)));
    if (!withValues) continue;
    for (int i = 0; i < item.size; ++i) bytes.push_back(static_cast<unsigned char>(item.value >> (8 * i)));
  }
  return bytes;
}

// The order of the items counts, here and in the two tables built on this one, because whole
// frames are compared byte for byte.
const std::vector<Item> kCommon = {
    {0x30210001, 2, 1000, "CFG-RATE-MEAS"},    {0x30210002, 2, 1, "CFG-RATE-NAV"},
    {0x20210003, 1, 1, "CFG-RATE-TIMEREF"},    {0x10770001, 1, 1, "CFG-USBINPROT-UBX"},
    {0x10780001, 1, 1, "CFG-USBOUTPROT-UBX"},  {0x10770002, 1, 0, "CFG-USBINPROT-NMEA"},
    {0x10780002, 1, 0, "CFG-USBOUTPROT-NMEA"}, {0x40530001, 4, 460800, "CFG-UART2-BAUDRATE"}};

// The rover's table: it takes RTCM3X in on UART2 and puts out navigation messages on USB.
std::vector<Item> Primary() {
  std::vector<Item> items = kCommon;
  for (const Item& item : std::vector<Item>{{0x10750004, 1, 1, "CFG-UART2INPROT-RTCM3X"},
                                            {0x10770004, 1, 0, "CFG-USBINPROT-RTCM3X"},
                                            {0x2091003B, 1, 1, "CFG-MSGOUT-UBX_NAV_DOP_USB"},
                                            {0x20910162, 1, 1, "CFG-MSGOUT-UBX_NAV_EOE_USB"},
                                            {0x20910027, 1, 1, "CFG-MSGOUT-UBX_NAV_POSECEF_USB"},
                                            {0x20910009, 1, 1, "CFG-MSGOUT-UBX_NAV_PVT_USB"},
                                            {0x20910018, 1, 1, "CFG-MSGOUT-UBX_NAV_SAT_USB"},
                                            {0x2091004A, 1, 1, "CFG-MSGOUT-UBX_NAV_TIMEGPS_USB"},
                                            {0x20910063, 1, 1, "CFG-MSGOUT-UBX_NAV_TIMELS_USB"},
                                            {0x20910040, 1, 1, "CFG-MSGOUT-UBX_NAV_VELECEF_USB"},
                                            {0x20910045, 1, 1, "CFG-MSGOUT-UBX_NAV_VELNED_USB"},
                                            {0x20910090, 1, 1, "CFG-MSGOUT-UBX_NAV_RELPOSNED_USB"},
                                            {0x2091026B, 1, 1, "CFG-MSGOUT-UBX_RXM_RTCM_USB"}}) {
    items.push_back(item);
  }
  return items;
}

// The base's table: the same RTCM message types are switched on for UART2 and off for USB.
std::vector<Item> Secondary() {
  std::vector<Item> items = kCommon;
  for (const Item& item : std::vector<Item>{{0x20910300, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE4072_0_UART2"},
                                            {0x20910360, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE1074_UART2"},
                                            {0x20910365, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE1084_UART2"},
                                            {0x2091036A, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE1094_UART2"},
                                            {0x2091036F, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE1124_UART2"},
                                            {0x20910305, 1, 1, "CFG-MSGOUT-RTCM_3X_TYPE1230_UART2"},
                                            {0x20910301, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE4072_0_USB"},
                                            {0x20910361, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE1074_USB"},
                                            {0x20910366, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE1084_USB"},
                                            {0x2091036B, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE1094_USB"},
                                            {0x20910370, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE1124_USB"},
                                            {0x20910306, 1, 0, "CFG-MSGOUT-RTCM_3X_TYPE1230_USB"}}) {
    items.push_back(item);
  }
  return items;
}

// A receiver on the master side of a pseudo-terminal pair; the set-up opens the slave's path.
class FakeReceiver {
 public:
  // Good and Nak answer requests, Nak with a refusal. Silent reads them and says nothing, while
  // Nmea streams text and Chatty streams valid UBX frames that answer nothing.
  enum class Mode { Good, Silent, Nak, Nmea, Chatty };

  explicit FakeReceiver(Mode mode) : mMode(mode) {
    termios raw{};
    // Raw mode passes binary frames through unchanged. The terminal's default settings would echo
    // input and translate bytes such as carriage return.
    cfmakeraw(&raw);
    char name[64] = {};
    if (openpty(&mMaster, &mSlave, name, &raw, nullptr) != 0) ADD_FAILURE() << "openpty failed";
    mPath = name;
    // The streaming receivers must not block once nobody reads the port.
    fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    // Started last, in the constructor body, so that the descriptors are ready and the members
    // declared after mThread already exist when Serve uses them.
    mThread = std::thread([this] { Serve(); });
  }
  ~FakeReceiver() {
    // Serve sees the flag after its poll of at most 20 ms. The join has to come before the closes,
    // or the thread could still use a closed descriptor.
    mQuit = true;
    mThread.join();
    close(mMaster);
    close(mSlave);
  }

  const std::string& Path() const { return mPath; }
  // Returns a copy taken under the lock, because the serving thread may append at the same time.
  std::vector<Bytes> Frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  void Serve() {
    // Lives across reads, since one read can end in the middle of a frame or bring several.
    Bytes pending;
    while (!mQuit) {
      if (mMode == Mode::Nmea) Send("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n");
      if (mMode == Mode::Chatty) {
        // Periodic navigation messages, and never an answer.
        const UbxProtocol::Message pvt(UbxProtocol::Info(0x01, 0x07, 4), Bytes{1, 2, 3, 4});
        for (int i = 0; i < 10; ++i) Send(pvt.GetFrame());
      }
      pollfd wait{mMaster, POLLIN, 0};
      // The 20 ms timeout also sets the pace of the streaming modes, which send once per round,
      // and lets the loop look at mQuit when no data comes.
      if (poll(&wait, 1, 20) <= 0) continue;
      unsigned char chunk[512];
      const ssize_t count = read(mMaster, chunk, sizeof(chunk));
      if (count <= 0) continue;
      pending.insert(pending.end(), chunk, chunk + count);
      // Whole frames: sync, header, payload, checksum.
      while (pending.size() >= 8 && pending.size() >= 8u + (pending[4] | pending[5] << 8)) {
        // The payload length is in bytes 4 and 5, low byte first, and the other parts take 8
        // bytes: a payload of 114 gives a frame of 122. The loop does not search for the sync
        // bytes, so it relies on the requests following each other without stray bytes.
        const std::size_t size = 8u + (pending[4] | pending[5] << 8);
        const Bytes frame(pending.begin(), pending.begin() + static_cast<long>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        {
          std::lock_guard<std::mutex> lock(mMutex);
          // Recorded before the answer goes out, so a set-up that has received its answer finds
          // the request already in Frames().
          mFrames.push_back(frame);
        }
        Answer(frame);
      }
    }
  }

  void Answer(const Bytes& frame) {
    using UbxProtocol::Info;
    using UbxProtocol::Message;
    // The other modes still have their requests recorded by Serve, which lets a test count
    // attempts that got no answer.
    if (mMode != Mode::Good && mMode != Mode::Nak) return;
    // An acknowledgement names the class and id of the request it answers; id 0x01 accepts and
    // 0x00 refuses.
    const Message ack(Info(0x05, mMode == Mode::Nak ? 0x00 : 0x01, 2), Bytes{frame[2], frame[3]});
    if (frame[3] == 0x8A) {
      // Skips 6 bytes of sync and header and 4 bytes that lead the set payload, and drops the 2
      // checksum bytes. Of a 122-byte request, 110 bytes of keys and values remain.
      mStored.assign(frame.begin() + 10, frame.end() - 2);
      Send(ack.GetFrame());
    } else if (frame[3] == 0x8B) {
      Bytes payload = {0x01, 0x00, 0x00, 0x00};
      // Sends back all that was last set without looking at the keys asked for. This fits only a
      // get request for the same items in the same order.
      payload.insert(payload.end(), mStored.begin(), mStored.end());
      Send(Message(Info(0x06, 0x8B, static_cast<uint16_t>(payload.size())), payload).GetFrame());
      Send(ack.GetFrame());
    }
  }

  // What the port cannot take at once is dropped, as a receiver's full output buffer does.
  void Send(const Bytes& bytes) { [[maybe_unused]] const ssize_t written = write(mMaster, bytes.data(), bytes.size()); }
  void Send(const std::string& text) { Send(Bytes(text.begin(), text.end())); }

  const Mode mMode;
  int mMaster = -1;
  // Held open by the fake so that the pair stays connected before the set-up opens the path and
  // after it closes it. With no slave open, reads on the master could fail with a hang-up.
  int mSlave = -1;
  std::string mPath;
  // Atomic because the destructor sets it while the serving thread reads it.
  std::atomic<bool> mQuit{false};
  std::thread mThread;
  std::mutex mMutex;
  std::vector<Bytes> mFrames;
  // Used by the serving thread alone, so it needs no lock, unlike mFrames.
  Bytes mStored;
};

TEST(UbxSetupTest, ConfiguresPrimaryAndSecondaryReceiversWithTheirTables) {
  struct Case {
    void (*setUp)(const std::string_view&);
    std::vector<Item> items;
    // Written as plain numbers to check the tables themselves. The primary table has 21 items: 84
    // key bytes, 26 value bytes and 12 bytes of frame and payload header give 122, and without
    // values 96. The secondary has 20 items with 25 value bytes, hence 117 and 92.
    std::size_t setSize;
    std::size_t getSize;
    std::string done;
  };
  const std::vector<Case> cases = {
      {UbxSetup::SetPrimaryReceiverConfig, Primary(), 122, 96,
       "UbxSetup :: u-blox primary receiver setup done (rover)"},
      {UbxSetup::SetSecondaryReceiverConfig, Secondary(), 117, 92,
       "UbxSetup :: u-blox secondary receiver setup done (base)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    ZqLogCapture log;
    FakeReceiver receiver(FakeReceiver::Mode::Good);
    c.setUp(receiver.Path());
    EXPECT_EQ(log.CountAt(3, c.done), 1u);
    EXPECT_EQ(log.CountAt(2, ""), 0u) << "no warning";
    const std::vector<Bytes> frames = receiver.Frames();
    // One set and one get mean that the first attempt succeeded; a retry would add frames.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], UbxProtocol::CreateCfgValSetMsg(Encode(c.items, true)).GetFrame());
    EXPECT_EQ(frames[1], UbxProtocol::CreateCfgValGetMsg(Encode(c.items, false)).GetFrame());
    EXPECT_EQ(frames[0].size(), c.setSize);
    EXPECT_EQ(frames[1].size(), c.getSize);
  }
}

// The item lines ubxtool prints for a set request (with values) or a get request.
std::string UbxtoolItems(const std::vector<Item>& items, bool withValues) {
  std::string lines;
  for (const Item& item : items) {
    char line[128];
    // Gives lines such as "    item CFG-RATE-MEAS/0x30210001 val 1000". The temporary string
    // behind c_str() lives until the snprintf call has finished.
    std::snprintf(line, sizeof(line), "    item %s/0x%08x%s\n", item.name, item.key,
                  withValues ? (" val " + std::to_string(item.value)).c_str() : "");
    lines += line;
  }
  return lines;
}

TEST(UbxSetupTest, UbxtoolReadsTheRequestsAsTheReceiversKeysAndValues) {
  ZQ_REQUIRE_TOOL("ubxtool");
  for (const bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "primary" : "secondary");
    FakeReceiver receiver(FakeReceiver::Mode::Good);
    if (primary) {
      UbxSetup::SetPrimaryReceiverConfig(receiver.Path());
    } else {
      UbxSetup::SetSecondaryReceiverConfig(receiver.Path());
    }
    const std::vector<Bytes> frames = receiver.Frames();
    ASSERT_EQ(frames.size(), 2u);
    ZqTestTempFolder folder;
    const std::string path = (folder / "requests.ubx").string();
    // Both requests go into one file back to back, as they would follow each other on the line,
    // and one run of the tool decodes them.
    ZqTestTempFolder::WriteFile(
        path, std::string(frames[0].begin(), frames[0].end()) + std::string(frames[1].begin(), frames[1].end()));
    const zqtest::CommandResult decoded = zqtest::RunForOutput("ubxtool -f " + zqtest::Quoted(path) + " -v 2");
    const std::vector<Item> items = primary ? Primary() : Secondary();
    // The header and the item lines are searched for as one block, so a missing, extra or
    // reordered item within the list breaks the match.
    EXPECT_NE(decoded.output.find("UBX-CFG-VALSET:\n version 0 layer 0x1 transaction 0x0 reserved 0\n"
                                  "  layers (ram) transaction (Transactionless)\n" +
                                  UbxtoolItems(items, true)),
              std::string::npos)
        << decoded.output;
    EXPECT_NE(decoded.output.find("UBX-CFG-VALGET:\n version 0 layer 0 position 0\n  layers (ram)\n" +
                                  UbxtoolItems(items, false)),
              std::string::npos)
        << decoded.output;
  }
}

// The console's copy of the log while it lives. A line that repeats the one before it (the same
// text without arguments, from any thread) reaches the console only as "Suppressed <n> line(s) of
// the above line" and the log function not at all: two set-ups that time out together can do so.
class ConsoleCopy {
 public:
  // The console level is saved while the members are initialised, before the body changes it, so
  // the destructor can put it back.
  ConsoleCopy() : mFile(std::tmpfile()), mLevel(zqf::Logging::BasicLogger::GetInstance().GetConsoleLevel()) {
    if (mFile == nullptr) ADD_FAILURE() << "no temporary file";
    zqf::Logging::BasicLogger::GetInstance().SetConsoleLevel(3);
    zqf::Logging::BasicLogger::GetInstance().SetConsoleStream(mFile);
  }
  ~ConsoleCopy() {
    // The logger has to let go of the stream before fclose, or it would keep a pointer to a closed
    // file.
    zqf::Logging::BasicLogger::GetInstance().SetConsoleStream(nullptr);
    zqf::Logging::BasicLogger::GetInstance().SetConsoleLevel(mLevel);
    if (mFile != nullptr) std::fclose(mFile);
  }
  // A copy would close the same file twice and reset the logger twice.
  ConsoleCopy(const ConsoleCopy&) = delete;
  ConsoleCopy& operator=(const ConsoleCopy&) = delete;

  // The warnings containing `text`, with their suppressed repeats.
  std::size_t Warnings(const std::string& text) {
    if (mFile == nullptr) return 0;
    std::fflush(mFile);
    // Each call reads the file again from its start, so different texts can be counted one after
    // the other.
    std::rewind(mFile);
    std::string all;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), mFile)) > 0;) all.append(buffer, n);
    std::istringstream lines(all);
    std::size_t count = 0;
    bool previous = false;
    unsigned repeats = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" - WARNING: ") != std::string::npos && line.find(text) != std::string::npos) {
        ++count;
        previous = true;
      } else if (previous && std::sscanf(line.c_str(), "Suppressed %u line(s) of the above line", &repeats) == 1) {
        // A matching warning followed by "Suppressed 2 line(s) of the above line" counts as 1 + 2
        // = 3. The notice counts only directly after a matching warning, as otherwise it speaks of
        // some other line.
        count += repeats;
        previous = false;
      } else {
        previous = false;
      }
    }
    return count;
  }

 private:
  std::FILE* mFile;
  const ZqPrintLevel mLevel;
};

TEST(UbxSetupTest, GivesUpAfterThreeAttemptsOnReceiversThatDoNotAnswerRight) {
  struct Case {
    FakeReceiver::Mode mode;
    // The two warnings each attempt gives. The first is counted from the console through `count`,
    // and the second is covered by the fixed totals at the end of the test.
    std::vector<std::string> perAttempt;
  };
  const std::vector<Case> cases = {
      {FakeReceiver::Mode::Silent, {"Reading UBX msg timed out after 3 seconds", "Read UBX ACK msg failed"}},
      {FakeReceiver::Mode::Nmea, {"Reading UBX msg timed out after 3 seconds", "Read UBX ACK msg failed"}},
      {FakeReceiver::Mode::Nak, {"UBX msg id is not UBX_ACK_ACK", "UBX_ACK_ACK for UBX_CFG_VALSET failed"}},
      {FakeReceiver::Mode::Chatty, {"Could not read wanted UBX msg in 100 attempts", "Read UBX ACK msg failed"}},
  };
  // The receivers share nothing: their set-ups run at the same time, each on its own port.
  std::vector<std::unique_ptr<FakeReceiver>> receivers;
  // Held by pointer because a FakeReceiver cannot move: its thread has captured `this`, and it
  // owns a mutex.
  for (const Case& c : cases) receivers.push_back(std::make_unique<FakeReceiver>(c.mode));
  ZqLogCapture log;
  ConsoleCopy console;
  std::vector<std::thread> setUps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % 2 == 0) {
      // The index is captured by value because the loop changes it while the thread runs. Even
      // cases, Silent and Nak, take the primary set-up and odd ones, Nmea and Chatty, the
      // secondary.
      setUps.emplace_back([&, i] { UbxSetup::SetPrimaryReceiverConfig(receivers[i]->Path()); });
    } else {
      setUps.emplace_back([&, i] { UbxSetup::SetSecondaryReceiverConfig(receivers[i]->Path()); });
    }
  }
  // All set-ups must have ended before frames and warnings are counted.
  for (std::thread& setUp : setUps) setUp.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The acknowledgement of the set request never passes, so no get request may follow in any
    // attempt.
    EXPECT_EQ(receivers[i]->Frames().size(), 3u) << "one set request per attempt, case " << i;
  }
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    // Three attempts for each case that starts with this warning: the timeout belongs to Silent
    // and Nmea and gives 6, the other two texts give 3.
    for (const Case& c : cases) n += c.perAttempt[0] == text ? 3 : 0;
    return n;
  };
  for (const std::string text : {"Reading UBX msg timed out after 3 seconds", "UBX msg id is not UBX_ACK_ACK",
                                 "Could not read wanted UBX msg in 100 attempts"}) {
    EXPECT_EQ(console.Warnings(text), count(text)) << text;
  }
  // Silent, Nmea and Chatty each fail three times to read an acknowledgement. Nak does receive
  // one, so its three failures appear under the next text instead.
  EXPECT_EQ(log.CountAt(2, "Read UBX ACK msg failed"), 9u);
  EXPECT_EQ(log.CountAt(2, "UBX_ACK_ACK for UBX_CFG_VALSET failed"), 3u);
  // Two primary set-ups with three attempts each give 6, so the line is logged after the last
  // attempt too, just before the set-up gives up.
  EXPECT_EQ(log.CountAt(2, "UbxSetup :: u-blox primary receiver setup failed. Retrying ..."), 6u);
  EXPECT_EQ(log.CountAt(2, "UbxSetup :: u-blox secondary receiver setup failed. Retrying ..."), 6u);
  EXPECT_EQ(log.CountAt(1, "UbxSetup :: Gave up u-blox primary receiver setup (rover)"), 2u);
  EXPECT_EQ(log.CountAt(1, "UbxSetup :: Gave up u-blox secondary receiver setup (base)"), 2u);
}

TEST(UbxSetupTest, APathThatIsNoSerialDeviceFailsAtOnce) {
  // A port that cannot be opened is reported by an exception and not by the retries used for a
  // receiver that answers wrongly.
  EXPECT_THROW(UbxSetup::SetPrimaryReceiverConfig("/nonexistent/ttyACM0"), boost::system::system_error);
}

}  // namespace

}  // namespace ubx_setup_test
