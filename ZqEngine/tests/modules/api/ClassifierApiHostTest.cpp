// The classifier commands of the API host program, used by python3-websockets clients of
// tests/data/api/classifier_session.py in a private network on the default port 8888, with the
// built-in classifier configurations installed and a custom one zipped by Info-ZIP's zip.
#include <core/classifierconfig/ClassifierApi.h>

#include <zqf/platform/ZqPlatform.h>

#include "classifierconfig/ClassifierConfigResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace classifier_api_host_test {

namespace {

namespace fs = std::filesystem;

const std::string kHost = ZQ_API_HOST_PATH;

// The session's line that begins with the prefix, without it; "(missing)" when there is none.
std::string Line(const std::string& output, const std::string& prefix) {
  const size_t at = output.find("\n" + prefix + " ");
  if (at == std::string::npos) return "(missing)";
  const size_t from = at + prefix.size() + 2;
  return output.substr(from, output.find('\n', from) - from);
}

// Every entry below the folder, relative, sorted; empty without the folder.
std::string Tree(const fs::path& folder) {
  if (!fs::exists(folder)) return "";
  return zqtest::RunForOutput("cd " + zqtest::Quoted(folder.string()) + " && find . -mindepth 1 | sort").output;
}

TEST(ClassifierApiHostTest, AClientListsUploadsAndDeletesCustomClassifiersOverTheWire) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("zip");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  // The tests' DenseNet configuration as Hum.zqclassifier, zipped with its folder.
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteTestConfigs(folder / "configs"),
                      ClassifierConfigResources::kNotWritten);
  fs::create_directories(folder / "src");
  fs::copy(folder / "configs" / "DenseNet.zqclassifier", folder / "src" / "Hum.zqclassifier",
           fs::copy_options::recursive);
  const fs::path archive = folder / "hum.zip";
  ASSERT_EQ(zqtest::Run("cd " + zqtest::Quoted((folder / "src").string()) + " && zip -q -r " +
                        zqtest::Quoted(archive.string()) + " Hum.zqclassifier")
                .exitCode,
            0);
  ASSERT_GT(fs::file_size(archive), 3u * 4096) << "the archive takes more than the three frames of the midway client";
  // The same configuration with pre-processing chains of 64 steps (the most a chain takes), 65 and
  // 20,000 (which overflowed the host's stack while it was built): the scaler repeated.
  std::string chains;
  for (const int steps : {64, 65, 20000}) {
    const std::string name = "Chain" + std::to_string(steps) + ".zqclassifier";
    fs::create_directories(folder / "chains" / name);
    fs::copy(folder / "configs" / "DenseNet.zqclassifier" / "model.tflite", folder / "chains" / name);
    const fs::path document = folder / "chains" / name / "classifier_config_DenseNet.json";
    ASSERT_EQ(
        zqtest::Run("jq '.preProcessing = .preProcessing[0:2] + [range(" + std::to_string(steps - 2) +
                    ") as $i | .preProcessing[2]]' " +
                    zqtest::Quoted(
                        (folder / "configs" / "DenseNet.zqclassifier" / "classifier_config_DenseNet.json").string()) +
                    " > " + zqtest::Quoted(document.string()))
            .exitCode,
        0);
    const fs::path zipped = folder / ("chain" + std::to_string(steps) + ".zip");
    ASSERT_EQ(zqtest::Run("cd " + zqtest::Quoted((folder / "chains").string()) + " && zip -q -r " +
                          zqtest::Quoted(zipped.string()) + " " + name)
                  .exitCode,
              0);
    chains += " " + zqtest::Quoted(zipped.string());
  }
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  const std::string readOnly = zqtest::RunForOutput(kHost + " --create-token read-only").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/classifier_session.py " + kHost + " " + token + " " + readOnly + " " +
                                            zqtest::Quoted(archive.string()) + " " +
                                            std::to_string(ClassifierUploadBinaryState::kMaxBytes) + chains);
  const std::string out = "\n" + session.output;
  SCOPED_TRACE(session.output);
  EXPECT_EQ(Line(out, "HOST"), "SERVING 8888 ws");
  EXPECT_EQ(out.find("FAIL"), std::string::npos);

  EXPECT_EQ(Line(out, "UNAUTHORIZED"), "{\"error\":\"Not authorized\"} 1000");
  for (const std::string command : {"ListClassifiers", "DeleteCustomClassifier", "InitBinary", "StopBinary"}) {
    EXPECT_EQ(Line(out, "READ_ONLY " + command), "Too low access level to run the command: " + command);
  }
  EXPECT_EQ(Line(out, "BUILT_IN"),
            "Voice Activity Detection,Blister MPE,Blister round tube,QuadDroneV14Calib5Max5,"
            "QuadDroneV14Calib5Min3Max5,QuadFwDroneV14Max5,QuadFwDroneV14Min2Max5,Octave Band Analysis "
            "RATES Blister MPE=250,Blister round tube=250,Octave Band Analysis=125 CUSTOM []");

  // Pushed in 4 KiB frames, each acknowledged, and stored at the stop.
  const size_t frames = (fs::file_size(archive) + 4095) / 4096;
  EXPECT_EQ(Line(out, "UPLOAD"), std::to_string(frames) + "/" + std::to_string(frames) +
                                     " {\"ok\":true,\"command\":\"StopBinary\",\"data\":{}}");
  const std::string hum = "[{\"name\":\"Hum.zqclassifier\",\"outputLabels\":[\"low\",\"mid\",\"high\"]}]";
  EXPECT_EQ(Line(out, "LISTED"), hum);
  EXPECT_EQ(Line(out, "DUPLICATE"),
            "{\"ok\":false,\"command\":\"StopBinary\",\"error\":\"Error running command StopBinary: Could not upload "
            "classifier: Hum.zqclassifier already exists\"}");
  EXPECT_EQ(Line(out, "EMPTY"),
            "{\"ok\":false,\"command\":\"StopBinary\",\"error\":\"Error running command StopBinary: No data uploaded "
            "on upload stop\"}");
  for (const std::string name : {".", "../x", "Missing.zqclassifier"}) {
    EXPECT_EQ(Line(out, "DELETE " + name),
              "{\"ok\":false,\"command\":\"DeleteCustomClassifier\",\"error\":\"Error running command "
              "DeleteCustomClassifier: No custom config with name: " +
                  name + "\"}");
  }
  EXPECT_EQ(Line(out, "DELETE Hum.zqclassifier"),
            "{\"ok\":true,\"command\":\"DeleteCustomClassifier\",\"data\":{\"classifier\":\"Hum.zqclassifier\"}}");
  EXPECT_EQ(Line(out, "AFTER"), "[]");

  // Past the limit: refused at the frame that passes it and at every later one, while they are
  // pushed; the host keeps far less than it was sent, and the stop stores nothing.
  const std::string beyondLine = Line(out, "BEYOND");
  std::smatch beyond;
  ASSERT_TRUE(std::regex_match(beyondLine, beyond, std::regex("([0-9]+)/([0-9]+) (.*) GREW (-?[0-9]+) OF ([0-9]+)")));
  EXPECT_EQ(std::stoll(beyond[1]), static_cast<long long>(ClassifierUploadBinaryState::kMaxBytes >> 20) + 1);
  EXPECT_EQ(beyond[3].str(),
            "Error receiving binary data: Classifier upload refused: it is larger than 268435456 bytes");
  EXPECT_LT(std::stoll(beyond[4]), std::stoll(beyond[5]) / 2) << "kilobytes the host's resident memory grew by";
  EXPECT_EQ(Line(out, "BEYOND_STOP"),
            "{\"ok\":false,\"command\":\"StopBinary\",\"error\":\"Error running command StopBinary: Classifier "
            "upload refused: it is larger than 268435456 bytes\"}");
  EXPECT_EQ(Line(out, "BEYOND_CUSTOM"), "[]");

  // A connection closed mid-upload leaves the next one free to upload.
  EXPECT_EQ(Line(out, "MIDWAY"), "3");
  EXPECT_EQ(Line(out, "NEXT"), "{\"ok\":true,\"command\":\"StopBinary\",\"data\":{}}");
  EXPECT_EQ(Line(out, "NEXT_LISTED"), hum);
  // A chain of more steps than a pipeline takes is refused naming the key and the bound, however
  // long, and the host goes on.
  EXPECT_EQ(Line(out, "CHAIN chain64.zip"), "{\"ok\":true,\"command\":\"StopBinary\",\"data\":{}}");
  for (const std::string steps : {"65", "20000"}) {
    EXPECT_EQ(Line(out, "CHAIN chain" + steps + ".zip"),
              "{\"ok\":false,\"command\":\"StopBinary\",\"error\":\"Error running command StopBinary: "
              "ZqClassifierFactoryTensorflowLiteParameters::ZqClassifierFactoryTensorflowLiteParameters(const "
              "ZqKeyValueList &): \\\"preProcessing\\\" holds " +
                  steps + " steps; at most 64 are supported\"}");
  }
  EXPECT_EQ(Line(out, "CHAIN_LISTED"),
            "[{\"name\":\"Chain64.zqclassifier\",\"outputLabels\":[\"low\",\"mid\",\"high\"]},"
            "{\"name\":\"Hum.zqclassifier\",\"outputLabels\":[\"low\",\"mid\",\"high\"]}]");
  EXPECT_EQ(Line(out, "HOST_EXIT"), "0");
  const fs::path custom = fs::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host" / "classifiers";
  EXPECT_EQ(Tree(custom),
            "./Chain64.zqclassifier\n./Chain64.zqclassifier/classifier_config_DenseNet.json\n"
            "./Chain64.zqclassifier/model.tflite\n./Hum.zqclassifier\n"
            "./Hum.zqclassifier/classifier_config_DenseNet.json\n./Hum.zqclassifier/model.tflite\n");
}

}  // namespace

}  // namespace classifier_api_host_test
