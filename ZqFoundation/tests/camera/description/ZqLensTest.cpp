/*
 * Checks how ZqLens gets its description: handed over as a list, left empty when just a name is
 * given, or read from the store by name. The loading tests first put ZqScopedXdgFolders in place,
 * then fill the store through ZqLensResources or WritePlain, and then construct the lens. That
 * order matters, because the constructor that takes a name reads the store at once and throws when
 * the resource is absent or unusable.
 */
#include <zqf/camera/description/ZqLens.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ZqErrorText.h"
#include "support/ZqLensResources.h"
#include "support/ZqScopedXdgFolders.h"

namespace {

std::filesystem::path Store() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
}

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary and closes at the end of its statement, so the text is on disk when the caller goes on
// to load it.
void WritePlain(const std::string& relativePath, const std::string& text) {
  const std::filesystem::path file = Store() / relativePath;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(ZqLensTest, ListsItsDescriptionAsACopy) {
  const ZqKeyValueList description{{"lens", ZqKeyValueList{{"Parameters", ZqKeyValueList{{"angle", 50.5}}}}}};
  const ZqLens lens(description);
  ZqKeyValueList list = lens.AsList();
  EXPECT_EQ(list, description);
  // Adding to the returned list must not reach the lens, which the next line confirms.
  list.Add({"changed", true});
  EXPECT_EQ(lens.AsList(), description);
  EXPECT_TRUE(lens.GetName().empty());

  const ZqLens named = ZqLens::NameOnly("AptinaDSL235");
  EXPECT_TRUE(named.AsList().IsEmpty());
  EXPECT_EQ(named.GetDescriptionPath(), "drivers/Camera/internal/AptinaDSL235.json");
}

TEST(ZqLensTest, FindsTheDescriptionByTheFirstWordOfTheName) {
  struct Case {
    std::string name;
    std::string path;
  };
  // The name is cut at its first space, so "Axis  M1054 wide" gives "Axis". A leading space leaves
  // an empty first word, and the path ends in "/.json", just as for an empty name.
  const Case cases[] = {
      {"AptinaDSL235", "drivers/Camera/internal/AptinaDSL235.json"},
      {"Axis  M1054 wide", "drivers/Camera/internal/Axis.json"},
      {"", "drivers/Camera/internal/.json"},
      {" Axis", "drivers/Camera/internal/.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqLens::DescriptionPathFor(c.name), c.path) << "'" << c.name << "'";
  }
}

TEST(ZqLensTest, LoadsBuiltInDescriptionsInEitherStoredForm) {
  for (bool enciphered : {true, false}) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqLensResources::WriteStore(enciphered), ZqLensResources::kNotWritten);
    // The hashed file name is there for the enciphered form alone, which shows that the two passes
    // really load from different files.
    EXPECT_EQ(std::filesystem::exists(
                  Store() / ZqCryptoUtils::GetHashedFilenameForFilepath("drivers/Camera/internal/AptinaDSL235.json")),
              enciphered);
    const ZqLens lens("AptinaDSL235");
    EXPECT_EQ(lens.GetName(), "AptinaDSL235");
    // Kept in a variable of its own so that the reference taken into it below stays valid.
    const ZqKeyValueList description = lens.AsList();
    const ZqKeyValueList& described = description.Get("lens").GetKeyValueList();
    EXPECT_EQ(described.Get("Lens projection").GetString(), "Rectilinear") << enciphered;
    EXPECT_EQ(described.Get("Parameters").GetKeyValueList().Get("Horizontal opening angle").GetDouble(), 50.5);
    // A name with further words loads the same resource.
    EXPECT_EQ(ZqLens("AptinaDSL235 spare").AsList(), lens.AsList());
  }
}

TEST(ZqLensTest, FailsWithTheStepThatFails) {
  ZqScopedXdgFolders folders;
  EXPECT_THROW(ZqLens("Missing"), ZqIoException);
  EXPECT_THROW(ZqLens(""), ZqIoException) << "no resource at drivers/Camera/internal/.json";
  // Cut off after the key, so parsing it fails; the next file parses, but its top level is an
  // array rather than a key-value list.
  WritePlain("drivers/Camera/internal/Broken.json", "{\"lens\": ");
  EXPECT_THROW(ZqLens("Broken"), std::exception);
  WritePlain("drivers/Camera/internal/List.json", "[1, 2]");
  EXPECT_THROW(ZqLens("List"), std::runtime_error);
  // Fills the very path that the empty name failed on above. " Spaced" begins with a space, so it
  // resolves to this file.
  WritePlain("drivers/Camera/internal/.json", "{\"lens\": {}}");
  EXPECT_EQ(ZqLens(" Spaced").AsList(), (ZqKeyValueList{{"lens", ZqKeyValueList{}}}));
}

}  // namespace
