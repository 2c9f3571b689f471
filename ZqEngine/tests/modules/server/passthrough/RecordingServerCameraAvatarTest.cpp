// The API host's recording-server face answers "GetAvatar" with the pictures of the network
// cameras it found through a real avahi-daemon, in network and mount namespaces of the test's
// own (avahi-round-trip.sh, camera_avatar_session.py): a camera by its identifier, and a camera
// source for an identifier that names nothing else; the pictures are ours
// (scripts/make-camera-avatars.py) in the host's resources.
#include <zqf/platform/ZqPlatform.h>

#include <support/ZqScopedXdgFolders.h>
#include <support/ZqTestSetUp.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace recording_server_camera_avatar_test {

TEST(RecordingServerCameraAvatarTest, TheHostAnswersTheCamerasPictures) {
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZQ_REQUIRE_NAMESPACES("-rnm");
  const std::string host = ZQ_API_HOST_PATH;
  ZqScopedXdgFolders xdg;
  const std::filesystem::path avatars =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  ZQ_REQUIRE_PROVIDED(
      zqtest::RunSetUpScript("make-camera-avatars.py", "--output " + zqtest::Quoted(avatars.string()), avatars),
      "scripts/make-camera-avatars.py did not draw the cameras' pictures");
  ZqTestTempFolder folder;
  const std::string session = "exec sh " + std::string(ZQ_SOURCE_DIR) +
                              "/ZqFoundation/tests/data/network/dnssd/avahi-round-trip.sh /usr/bin/python3 " +
                              std::string(ZQ_TEST_DATA_DIR) + "/passthrough/camera_avatar_session.py " + host + " " +
                              zqtest::Quoted(folder.Path().string()) + " " + zqtest::Quoted(avatars.string());
  const std::string out = zqtest::RunForOutput("unshare -rnm sh -c " + zqtest::Quoted(session)).output;
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  ASSERT_EQ(out.find("SKIP:"), std::string::npos) << "the DNS-SD daemons did not start:\n" << out;
  const std::string resource = "com.brellix.session.SignalPathSessionResource";
  const std::string web = "com.brellix.webinterface.WebInterfaceModule";
  for (const std::string& expected : {
           std::string("HOST RECORDING SERVER 8081\n"),
           std::string("AXIS BY IDENTIFIER SAME PICTURE AS cam-net-axis\n"),
           std::string("MOBOTIX BY IDENTIFIER SAME PICTURE AS cam-net-mobotix\n"),
           // Either camera's source may be the first found.
           std::string("FIRST CAMERA SOURCE SAME PICTURE AS cam-net-"),
           "SVG " + web + ".CommandException {\"command\":\"" + resource +
               ".GetAvatar\",\"exception\":\"Could not find avatar\"}\n",
           "SETRESOURCE " + web + ".UnknownCommandError {\"command\":\"" + resource + ".SetResource\"}\n",
           std::string("HOST_EXIT 0\n"),
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << "\n" << log;
  }
  EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
}

}  // namespace recording_server_camera_avatar_test
