// The properties of the file versions, the 5.x prefix, the recording extensions and the detection
// of recordings reached over HTTPS against a loopback server.
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <zqf/io/ZqBufferIoStream.h>

#include <gtest/gtest.h>

#include <zqf/network/http/ZqTlsClientSettings.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zql_file_utils_versions_test {

namespace {

using V = FileVersion;

// Writes the bytes that printf's format gives into the file; "\xNN" stands for a byte, which
// goes to the shell's printf as its octal escape.
void Printf(const std::filesystem::path& file, std::string format) {
  // Each replacement puts four characters for four, so \x05 becomes \005 and nothing after it
  // moves. Searching again from the same offset cannot find the same escape twice, because the new
  // text has no x.
  for (size_t at = format.find("\\x"); at != std::string::npos; at = format.find("\\x", at)) {
    const int byte = std::stoi(format.substr(at + 2, 2), nullptr, 16);
    char octal[8];
    // Three digits fill an octal escape, so a digit that follows it in the format stays a
    // character of its own. The largest byte, 255, gives \377, which fits the buffer with its
    // terminator.
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    format.replace(at, 4, octal);
  }
  // The single quotes keep the shell from touching the backslashes. A format must therefore hold
  // no single quote, and a bare percent sign would be read by printf as a conversion.
  const auto result = zqtest::Run("printf '" + format + "' > " + zqtest::Quoted(file.string()));
  // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
  // carries on.
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

// The table pins the numeric values as well as the names: each row casts its number to the enum,
// so renumbering a version fails here. Value 0 is a case between the others: it has no extension,
// yet its two properties answer false, while 7 and 13 throw for those too.
TEST(ZqlFileUtilsVersionsTest, EveryVersionHasItsTextExtensionAndProperties) {
  const struct {
    int32_t version;
    const char* text;
    const char* extension;  // nullptr: throws
    // Empty means that the property queries throw. It is empty in the same rows as encryptable,
    // and the loop relies on that: it tests this one and then reads both.
    std::optional<bool> sliced;
    std::optional<bool> encryptable;
  } cases[] = {
      {0, "Unknown", nullptr, false, false},
      {1, "3.2", ".vel", false, false},
      {2, "4.0", ".vel", false, false},
      {3, "4.0_sliced", ".vels", true, false},
      {4, "4.1", ".veld", false, false},
      {5, "int16", ".zqlint16", false, false},
      {6, "5.1", ".vel", false, true},
      {7, "Unknown", nullptr, std::nullopt, std::nullopt},
      {8, "zqbundle", ".zqbundle", false, false},
      {9, "zqsimulation", ".zqsimulation", false, false},
      {10, "4.0_over_https", ".vel", false, false},
      {11, "5.1_over_https", ".vel", false, true},
      {12, "5.1_sliced", ".vels", true, true},
      {13, "Unknown", nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    const auto version = static_cast<V>(row.version);
    // The text is given even for values that have no version: 7 and 13 read "Unknown", as 0 does,
    // and nothing is thrown.
    EXPECT_EQ(ZqlFileUtils::FileVersionToString(version), row.text) << row.version;
    if (row.extension) {
      EXPECT_EQ(ZqlFileUtils::GetFileExtensionForVersion(version), row.extension) << row.version;
    } else {
      // Value 0 has a message of its own, that the version was not read, apart from the one for
      // values that name no version.
      EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::GetFileExtensionForVersion(version); }),
                row.version == 0 ? "runtime_error: ZqlFileUtils::GetFileExtensionForVersion: File version not read"
                                 : "runtime_error: ZqlFileUtils::GetFileExtensionForVersion: Unknown file version")
          << row.version;
    }
    const std::string invalid = "runtime_error: Invalid FileVersion enum value!";
    if (row.sliced) {
      EXPECT_EQ(ZqlFileUtils::FileVersionIsSliced(version), *row.sliced) << row.version;
      EXPECT_EQ(ZqlFileUtils::FileVersionSupportsEncryption(version), *row.encryptable) << row.version;
    } else {
      EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::FileVersionIsSliced(version); }), invalid);
      EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::FileVersionSupportsEncryption(version); }), invalid);
    }
  }
}

TEST(ZqlFileUtilsVersionsTest, RecordingExtensionsAreTheProductsEndings) {
  const struct {
    const char* path;
    bool recording;
  } cases[] = {{"/a/b.vel", true}, {"b.vels", true},     {"b.veld", false},    {"b.zql", true},     {"b.zqls", true},
               {"b.zqld", true},   {"b.zqlint16", true}, {"b.zqbundle", true}, {"b.zqr", false},    {"b.VEL", false},
               {"vel", false},     {"b.mp4", false},     {"/a.vel/b", false},  {"b.vel?x=1", true}, {"", false}};
  for (const auto& row : cases) EXPECT_EQ(ZqlFileUtils::HasRecordingExtension(row.path), row.recording) << row.path;
}

// Fixtures written with printf: the 5.x prefix is read as it lies, and a 5.1 recording is
// enciphered when its byte 13 says 1.
TEST(ZqlFileUtilsVersionsTest, TheFivePrefixTellsTheEncryption) {
  ZQ_REQUIRE_TOOL("printf");
  ZqTestTempFolder folder;
  // These are eight escapes in text, which become eight zero bytes only when Printf writes them.
  const std::string rest = "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00";
  // Four signature bytes, two version numbers of two bytes and four bytes more put the hashing
  // scheme at byte 12 and the encryption scheme at byte 13. With the eight zeros the file has 22
  // bytes.
  Printf(folder / "plain.vel", "ZQLF\\x05\\x00\\x01\\x00\\x10\\x00\\x00\\x00\\x01\\x00" + rest);
  Printf(folder / "secret.vel", "ZQLF\\x05\\x00\\x01\\x00\\x10\\x00\\x00\\x00\\x02\\x01" + rest);
  Printf(folder / "four.vel", "ZQLF\\x04\\x00\\x00\\x00" + rest + rest);
  // Here the signature starts at byte 4 and not at byte 0, so the file has no 5.x prefix to ask
  // and the answer is false.
  Printf(folder / "old.vel", "\\x20\\x00\\x00\\x00ZQLF" + rest);
  // Nine bytes are enough to tell version 5.1 but end before byte 13, so the question has no
  // answer and must throw; a false would pass the file off as a plain one.
  Printf(folder / "short.vel", "ZQLF\\x05\\x00\\x01\\x00\\x10");
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(folder / "plain.vel"));
  EXPECT_TRUE(ZqlFileUtils::IsEncryptedRecording(folder / "secret.vel"));
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(folder / "four.vel"));
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(folder / "old.vel"));
  EXPECT_NE(ZqThrownText([&] { ZqlFileUtils::IsEncryptedRecording(folder / "short.vel"); }), kZqNothingThrown);
  // A recording of this kind is a folder here, with no prefix bytes of its own, and must give
  // false without an error.
  std::filesystem::create_directories(folder / "take.zqlint16");
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(folder / "take.zqlint16"));

  const std::string bytes = ZqTestTempFolder::ReadFile(folder / "secret.vel");
  const std::shared_ptr<ZqBufferIoStream> stream = ZqBufferIoStream::Open(bytes);
  const ZqFilePrefix_5_X prefix = ParseFilePrefix_5_X(*stream);
  EXPECT_EQ(prefix.major, 5);
  EXPECT_EQ(prefix.minor, 1);
  EXPECT_EQ(prefix.hashingScheme, 2);
  EXPECT_EQ(prefix.encryptionScheme, 1);
  ZqFilePrefixLiteral_5_X literal{};
  // The same stream is parsed a second time, and the literal must still equal the whole file of 22
  // bytes from its first one. The parse before it must therefore not make this one start in the
  // middle.
  ParseFilePrefixLiteral_5_X(*stream, literal);
  EXPECT_EQ(std::string(literal.begin(), literal.end()), bytes);
}

// The Python test server of the foundation's tests over a folder of served recordings, with a
// test authority of its own (made by openssl) that the process trusts; one for the test program,
// kept to its end.
class ServedRecordings {
 public:
  // The object is built at the first call and destroyed when the program ends, so the tests share
  // one server and one authority.
  static ServedRecordings& Get() {
    static ServedRecordings served;
    return served;
  }
  std::filesystem::path Root() const { return mFolder / "www"; }
  // The server starts at the first call that needs its port, and later calls reuse it. Root()
  // alone does not start it, so recordings can be written beforehand.
  int Port() {
    if (!mServer) {
      mServer = std::make_unique<zqtest::TestPythonHttpsServer>(
          std::filesystem::path(ZQ_SOURCE_DIR) / "ZqFoundation/tests/data/network/https_test_server.py", Root(),
          mCertificates->Certificate("server"), mCertificates->Key("server"), mFolder / "server.log");
    }
    return mServer->Port();
  }

 private:
  // The members are already initialised when this body runs, so mFolder exists for the paths
  // below. The authority is added here, before Port() can hand out an address to connect to.
  ServedRecordings() {
    std::filesystem::create_directories(Root());
    mCertificates = std::make_unique<zqtest::TestCertificates>(mFolder / "certificates");
    ZqTlsClientSettings::AddTrustedAuthorities(mCertificates->Authority());
  }

  // The order of these members matters: they are destroyed from last to first, so the server goes
  // before the certificates and the folder whose paths it was given.
  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestCertificates> mCertificates;
  std::unique_ptr<zqtest::TestPythonHttpsServer> mServer;
};

// Two folders are in play: the shared one that the server reads, and mFolder, new for each test,
// with local files that hold only an address. The code under test is given the local file and has
// to follow the address to the recording.
class ZqlFileUtilsOverHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    ZQ_REQUIRE_TOOL("openssl");
    ZQ_REQUIRE_TOOL("printf");
    // The files are written anew before each test with the same content, so the shared server can
    // stay up. This one has 14 + 200 = 214 bytes, the size that the ignore-range case expects in
    // its error.
    Printf(Root() / "remote-51.vel", "ZQLF\\x05\\x00\\x01\\x00\\x10\\x00\\x00\\x00\\x02\\x01" + Zeros(200));
    Printf(Root() / "remote-51-plain.vel", "ZQLF\\x05\\x00\\x01\\x00\\x10\\x00\\x00\\x00\\x02\\x00" + Zeros(200));
    Printf(Root() / "remote-40.vel", "ZQLF\\x04\\x00\\x00\\x00" + Zeros(200));
    Printf(Root() / "remote-41.vel", "ZQLF\\x04\\x00\\x01\\x00" + Zeros(200));
  }
  // The result is text for Printf, four characters for each zero byte, and not the bytes
  // themselves.
  static std::string Zeros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\\x00";
    return text;
  }
  static std::filesystem::path Root() { return ServedRecordings::Get().Root(); }
  // The mode becomes the first segment of the path, as in /stall/remote-51.vel, and is how a test
  // picks the server's behaviour. An empty mode adds no segment. The call starts the server if it
  // is not running.
  static std::string Url(const std::string& mode, const std::string& name) {
    return "https://localhost:" + std::to_string(ServedRecordings::Get().Port()) + "/" +
           (mode.empty() ? "" : mode + "/") + name;
  }
  // The counter gives each call a new name, url-0.vel and then url-1.vel, so one test can hold
  // several addresses at once.
  std::filesystem::path UrlFile(const std::string& text) {
    const std::filesystem::path file = mFolder / ("url-" + std::to_string(mFiles++) + ".vel");
    ZqTestTempFolder::WriteFile(file, text);
    return file;
  }

  ZqTestTempFolder mFolder;
  int mFiles = 0;
};

// The version is told from the first 8 bytes of the remote file, signature and version numbers. A
// server that ignores the range sends all 214 bytes, which is refused, not cut to size. Version
// 4.1 is known for local files but unsupported here.
TEST_F(ZqlFileUtilsOverHttpsTest, TheRemoteRecordingsPrefixGivesTheVersion) {
  const std::string failed = "ZqlFileUtils::GetFileVersion failed to retrive remote resource: ";
  // The port rows cover both ways of being wrong: a number out of range and text that is not a
  // plain decimal number. 18446744073709551617 is 2^64 + 1, which would pass as port 1 if it
  // wrapped round in 64 bits; 0x1bb would be 443 if hexadecimal were accepted.
  const struct {
    std::string text;
    std::optional<V> version;
    std::string error;  // the whole text; "<path>" is the URL file
  } cases[] = {
      {Url("", "remote-51.vel") + "\n", V::Storage_Version_5_1_Over_Https, ""},
      {Url("", "remote-40.vel") + " \t\n", V::Storage_Version_4_0_Over_Https, ""},
      // The query goes with the request; the fragment stays with the client.
      {Url("", "remote-51.vel") + "?token=1#start", V::Storage_Version_5_1_Over_Https, ""},
      {Url("", "remote-41.vel"), std::nullopt,
       failed + "ZqlFileUtils::GetFileVersion: Unsupported fileformat at localhost (ZQLF) (4,1) (<path>)"},
      {Url("ignore-range", "remote-51.vel"), std::nullopt,
       failed + "ZqlFileUtils::GetFileVersion: Invalid header size, expected 8 bytes, got 214 bytes (<path>)"},
      {Url("status-404", "remote-51.vel"), std::nullopt,
       failed + "ZqlFileUtils::GetFileVersion failed to retrive remote resource, got response code 404 (<path>) "
                "(<path>)"},
      {"http://localhost:1/remote-51.vel", std::nullopt,
       failed + "Unsupported network protocol: http(http://localhost:1/remote-51.vel) (<path>)"},
      // The port is the one after the host: refused outside 1 to 65535, and with user
      // information in front of the host (whose first ":" was taken for the port's).
      {"https://localhost:70000/remote-51.vel", std::nullopt,
       failed + "ParseURLComponents: Port out of range: 70000 (a port is 1 to 65535) (<path>)"},
      {"https://localhost:0/remote-51.vel", std::nullopt,
       failed + "ParseURLComponents: Port out of range: 0 (a port is 1 to 65535) (<path>)"},
      {"https://localhost:18446744073709551617/remote-51.vel", std::nullopt,
       failed + "ParseURLComponents: Port out of range: 18446744073709551617 (a port is 1 to 65535) (<path>)"},
      {"https://localhost:-443/remote-51.vel", std::nullopt,
       failed + "ZqURL::SplitAuthority invalid port: -443 (<path>)"},
      {"https://localhost:0x1bb/remote-51.vel", std::nullopt,
       failed + "ZqURL::SplitAuthority invalid port: 0x1bb (<path>)"},
      {"https://localhost:nan/remote-51.vel", std::nullopt,
       failed + "ZqURL::SplitAuthority invalid port: nan (<path>)"},
      {"https://u:1@" + Url("", "remote-51.vel").substr(8), std::nullopt,
       failed + "ParseURLComponents: user information is not allowed in a recording's address: https://<redacted>@" +
           Url("", "remote-51.vel").substr(8) + " (<path>)"},
      // The body stops after its first byte: the session's 5-second time-out ends the read.
      {Url("stall", "remote-51.vel"), std::nullopt,
       failed + "Failed during read, got 1 bytes.: The socket was closed due to a timeout (<path>)"},
  };
  for (const auto& row : cases) {
    const std::filesystem::path file = UrlFile(row.text);
    if (row.version) {
      EXPECT_EQ(ZqlFileUtils::FindStorageVersion(file.string()), *row.version) << row.text;
      continue;
    }
    std::string expected = row.error;
    // The file's name is known only once UrlFile has made it, so the placeholder is filled in
    // here. A loop is needed because the 404 row names the file twice.
    for (size_t at = expected.find("<path>"); at != std::string::npos; at = expected.find("<path>")) {
      expected.replace(at, 6, file.string());
    }
    const std::string text =
        ZqErrorText<InvalidInputStreamsException>([&] { ZqlFileUtils::FindStorageVersion(file.string()); });
    EXPECT_EQ(text, expected) << row.text;
  }
}

TEST_F(ZqlFileUtilsOverHttpsTest, AFailedReplyLogsItsHeaderFields) {
  // The capture has to exist before the failing call, whose log lines it counts.
  ZqLogCapture log;
  const std::filesystem::path file = UrlFile(Url("status-404", "remote-51.vel"));
  EXPECT_THROW(ZqlFileUtils::FindStorageVersion(file.string()), InvalidInputStreamsException);
  EXPECT_EQ(log.Count("X-Sni: localhost"), 1u);
}

// The remote recording's byte 13 tells, fetched in one ranged request; curl fetches the same bytes.
TEST_F(ZqlFileUtilsOverHttpsTest, AnEncipheredRemoteRecordingIsToldByItsOwnPrefix) {
  // The first two files have the same version and differ only in byte 13, so the answer cannot
  // come from the version alone. In the 4.0 file that byte is one of the zeros.
  EXPECT_TRUE(ZqlFileUtils::IsEncryptedRecording(UrlFile(Url("", "remote-51.vel"))));
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(UrlFile(Url("", "remote-51-plain.vel"))));
  EXPECT_FALSE(ZqlFileUtils::IsEncryptedRecording(UrlFile(Url("", "remote-40.vel"))));
  ZQ_REQUIRE_TOOL("curl");
  // The range includes both ends, so 0-7 is 8 bytes. The option -k is there because curl does not
  // know the test authority, which was added only to this process's own settings.
  const auto fetched = zqtest::RunForOutput("curl -s -k -r 0-7 " + zqtest::Quoted(Url("", "remote-51.vel")));
  ASSERT_EQ(fetched.exitCode, 0);
  EXPECT_EQ(fetched.output, ZqTestTempFolder::ReadFile(Root() / "remote-51.vel").substr(0, 8));
}

}  // namespace

}  // namespace zql_file_utils_versions_test
