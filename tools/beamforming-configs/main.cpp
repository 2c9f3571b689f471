// make-beamforming-configs: generates the beamforming configuration of every requested usage for
// one array layout (a single-array group) and writes each as its JSON document
// "<out>/<usage text>/<geometry hash>_<configuration name>_<usage text>.json".
//
//   make-beamforming-configs --out DIR [--array TYPE] [--description-store DIR]
//                            [--firmware X.Y.Z] [--usages TEXT,TEXT,...]
//
// The layout is read with the array description reader from the description folder of TYPE in
// the array-processing store DIR (plain or enciphered), or, without --description-store, is the
// built-in layout of the demo array "VRC-Spiral64" (the only type built in). Usages default to
// all five. Prints the path of every written document; exits with 1 on any failure, 2 on wrong
// arguments.

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kDemoArrayType = "VRC-Spiral64";
// ReadLayout uses this serial in both branches, so a layout read from a store carries it too, in
// the reader call as well as in the group.
constexpr const char* kDemoSerial = "VRC-Spiral64-0042";
constexpr int kDemoMicrophones = 64;
constexpr float kDemoSpiralRadiusMetres = 0.3f;
constexpr double kGoldenAngleRadians = 2.399963229728653;

// Holds the defaults that stand when an option is absent. An empty out means "not given" and is
// rejected at the end of ParseOptions; an empty descriptionStore selects the built-in layout.
struct Options {
  std::filesystem::path out;
  std::string arrayType = kDemoArrayType;
  std::optional<std::filesystem::path> descriptionStore;
  std::string firmware = "1.2.0";
  std::vector<BeamformingConfiguration::ConfigMainUsage> usages = BeamformingConfiguration::ListConfigMainUsages();
};

struct Layout {
  std::vector<ArrayDescription::MicrophoneElementVector> elementVectors;
  std::shared_ptr<const ArrayGroup> group;
};

// Separates wrong arguments from failures during the run, so that main can choose the exit code.
// An empty message is reserved for a help request, so a real argument error must carry text.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits at commas and keeps order and duplicates: a usage named twice is generated twice. Throws
// UsageError at the first text that names no usage.
std::vector<BeamformingConfiguration::ConfigMainUsage> ParseUsages(const std::string& list) {
  std::vector<BeamformingConfiguration::ConfigMainUsage> usages;
  std::stringstream stream(list);
  std::string text;
  while (std::getline(stream, text, ',')) {
    // Skips the gaps left by doubled or leading commas, so "a,,b" gives two texts.
    if (text.empty()) continue;
    try {
      usages.push_back(BeamformingConfiguration::GetConfigMainUsageFromString(text));
    } catch (const std::invalid_argument&) {
      throw UsageError("unknown usage: " + text);
    }
    // The lookup can also yield Unknown without throwing, and that value must not reach the
    // generator.
    if (usages.back() == BeamformingConfiguration::Unknown) throw UsageError("unknown usage: " + text);
  }
  // Reached with an empty list for input such as "" or ",".
  if (usages.empty()) throw UsageError("--usages names no usage");
  return usages;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Tested before the value check because help is the one option that stands alone; "--help" as
    // the last argument would otherwise be reported as lacking a value.
    if (name == "--help" || name == "-h") throw UsageError("");
    if (i + 1 >= argc) throw UsageError(name + " needs a value");
    // The increment here consumes the value, so the loop's own increment lands on the next option
    // name. A repeated option overwrites the earlier value.
    const std::string value = argv[++i];
    if (name == "--out") {
      options.out = value;
    } else if (name == "--array") {
      options.arrayType = value;
    } else if (name == "--description-store") {
      options.descriptionStore = value;
    } else if (name == "--firmware") {
      options.firmware = value;
    } else if (name == "--usages") {
      options.usages = ParseUsages(value);
    } else {
      throw UsageError("unknown option " + name);
    }
  }
  if (options.out.empty()) throw UsageError("--out is required");
  // Checked after the loop so that --array and --description-store may come in either order. With
  // a store, any type passes here and ReadLayout finds out whether it can be read.
  if (!options.descriptionStore && options.arrayType != kDemoArrayType) {
    throw UsageError("only " + std::string(kDemoArrayType) + " is built in; give --description-store for " +
                     options.arrayType);
  }
  return options;
}

// The platform of the process with the array-processing folder moved to another folder.
class StorePlatform final : public ZqPlatform {
 public:
  // Keeps a reference to base, which must outlive this object, but owns its store path.
  StorePlatform(ZqPlatform& base, std::filesystem::path store) : mBase(base), mStore(std::move(store)) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    // Only the array-processing folder is redirected; other kinds still resolve through the
    // wrapped platform.
    return kind == SystemDirectory::ArrayProcessing ? mStore : mBase.GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }

 private:
  ZqPlatform& mBase;
  std::filesystem::path mStore;
};

// The demo array's microphones as its description folder lists them: "Mic00" to "Mic63" on a
// Fermat spiral of radius 0.3 m in the plane z = 0, element i at radius 0.3 * sqrt((i + 0.5) / 64)
// and angle i times the golden angle.
ArrayDescription::MicrophoneElementVector DemoMicrophones() {
  ArrayDescription::MicrophoneElementVector elements;
  for (int i = 0; i < kDemoMicrophones; ++i) {
    // The 0.5 makes the division floating-point and keeps element 0 off the centre: i = 0 gives
    // about 0.027 m and i = 63 about 0.299 m, just inside the outer radius.
    const double radius = kDemoSpiralRadiusMetres * std::sqrt((i + 0.5) / kDemoMicrophones);
    const double angle = i * kGoldenAngleRadians;
    // "Mic63" needs six bytes with its terminator, so eight are enough.
    char name[8];
    std::snprintf(name, sizeof name, "Mic%02d", i);
    ArrayDescription::MicrophoneElement element;
    element.name = ArrayDescription::MicrophoneName(name);
    element.position = ZqPoint3<float>(static_cast<float>(radius * std::cos(angle)),
                                       static_cast<float>(radius * std::sin(angle)), 0.0f);
    element.index = i;
    element.enabled = true;
    elements.push_back(element);
  }
  return elements;
}

Layout ReadLayout(const Options& options) {
  std::string serial = kDemoSerial;
  ArrayDescription::MicrophoneElementVector elements;
  if (options.descriptionStore) {
    // The current platform is fetched before the override begins, so the wrapper forwards to the
    // original one. The wrapper is declared first because locals are destroyed in reverse order:
    // the override must end while the platform it refers to still exists.
    StorePlatform platform(*ZqPlatform::GetInstance(), *options.descriptionStore);
    const ZqScopedPlatformOverride override(platform);
    const std::string unusable = "no usable description of " + options.arrayType + " (firmware " + options.firmware +
                                 ") in " + options.descriptionStore->string();
    // The optional lets construction happen inside the try block while the object stays usable
    // after it.
    std::optional<ArrayDescription> description;
    try {
      description.emplace(options.arrayType, ZqVersion(options.firmware), serial, "", nullptr);
    } catch (const std::exception& error) {
      throw std::runtime_error(unusable + ": " + error.what());
    }
    // A description can be constructed and still be unusable, so this second check reports the
    // same text without a cause.
    if (!description->Good()) throw std::runtime_error(unusable);
    elements = description->GetMicrophoneElements();
  } else {
    elements = DemoMicrophones();
  }
  Layout layout;
  // The outer vector has one entry because the group below holds a single array.
  layout.elementVectors = {std::move(elements)};
  layout.group = ArrayGroup::CreateSingleArrayGroup(serial, ArrayDescription::ArrayOutline(), {});
  return layout;
}

void WriteDocument(const BeamformingConfiguration& configuration, const std::filesystem::path& path) {
  // Existing folders are no error here; a folder that cannot be created throws and ends the run.
  std::filesystem::create_directories(path.parent_path());
  ZqJsonWriter::WriteKeyValueList(configuration.Serialize(), ZqFileIoStream::Open(path, ZqStream::Mode::WriteTruncate),
                                  ZqJsonWriter::Pretty, ZqJsonWriter::None);
}

// Reads the layout once and shares it among the usages. Documents are written one at a time, so
// when a later usage fails, the earlier files stay on disk.
int Run(const Options& options) {
  const Layout layout = ReadLayout(options);
  const auto version = BeamformerConfigGenerator::GetLatestGeneratorVersion();
  for (const auto usage : options.usages) {
    const auto configuration =
        BeamformerConfigGenerator::Generate(version, usage, layout.elementVectors, layout.group, nullptr, {});
    if (!configuration) throw std::runtime_error("the generator returned nothing");
    const std::string usageText = BeamformingConfiguration::GetConfigMainUsageString(usage);
    const std::string name = configuration->GetConfigurationName();
    // The name becomes part of a file name, where a "/" would split it: "a/b" would put the
    // document in an additional subfolder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      throw std::runtime_error("configuration name unfit for a file name: " + name);
    }
    const std::filesystem::path path =
        options.out / usageText / (configuration->GetArrayGeometryHash() + "_" + name + "_" + usageText + ".json");
    WriteDocument(*configuration, path);
    // Printed only after WriteDocument returns, so a document whose writing threw is not listed.
    std::cout << path.string() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Parsing happens inside the try block so that its UsageError reaches the handler below. That
    // handler must precede the std::exception one, which would also match it.
    return Run(ParseOptions(argc, argv));
  } catch (const UsageError& error) {
    // Help prints the usage line to standard output as a success; an argument error sends its
    // message and the same line to standard error.
    const bool help = std::string(error.what()).empty();
    if (!help) std::cerr << "make-beamforming-configs: " << error.what() << "\n";
    (help ? std::cout : std::cerr)
        << "usage: make-beamforming-configs --out DIR [--array TYPE] [--description-store DIR]"
           " [--firmware X.Y.Z] [--usages TEXT,...]\n";
    return help ? 0 : 2;
  } catch (const std::exception& error) {
    std::cerr << "make-beamforming-configs: " << error.what() << "\n";
    return 1;
  }
}
