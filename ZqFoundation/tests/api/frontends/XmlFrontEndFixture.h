// What an XML front-end sends to its session, and checks of the documents it stands for with
// xmllint and xmlstarlet.
#pragma once

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/api/framework/IExternalApi.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/xml/ZqXmlConvert.h>
#include <zqf/xml/ZqXmlWriter.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace xmlfrontendtest {

// Collects every message the front-end emits.
class Recorder {
 public:
  explicit Recorder(Api::IExternalApi<ZqKeyValueList>& api)
      : connection_(api.ConnectToStreams([this](const ZqKeyValueList& message) {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.push_back(message);
          return Api::SendStatus([] { return true; });
        })) {}

  std::vector<ZqKeyValueList> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::size_t Count() const { return Messages().size(); }
  ZqKeyValueList Last() const {
    const auto messages = Messages();
    return messages.empty() ? ZqKeyValueList() : messages.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ZqKeyValueList> messages_;
  ZqScopedConnection connection_;
};

// The keys of a list, in order.
inline std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

// The XML document of a message (its first entry as the root).
inline std::string Document(const ZqKeyValueList& message) {
  return Xml::ZqXmlWriter::WriteDocument(Xml::Convert::XmlFromKvl(message).front(), {});
}

// Writes the messages as documents into a temporary folder, has xmllint read every one, and
// returns what xmlstarlet reads of each root's attribute (one line per document).
class DocumentCheck {
 public:
  void Add(const ZqKeyValueList& message) {
    const auto path = folder_ / ("doc" + std::to_string(files_.size()) + ".xml");
    std::ofstream(path) << Document(message);
    files_.push_back(path.string());
  }

  // xmllint's verdict on all documents.
  ::testing::AssertionResult AllWellFormed() const {
    std::string command = "xmllint --noout";
    for (const auto& file : files_) command += " " + zqtest::Quoted(file);
    const auto result = zqtest::Run(command);
    if (result.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.output;
  }

  // xmlstarlet's value of the root attribute in each document.
  std::vector<std::string> RootAttribute(const std::string& attribute) const {
    std::vector<std::string> values;
    for (const auto& file : files_) {
      auto result = zqtest::RunForOutput("xmlstarlet sel -t -v " + zqtest::Quoted("/*/@" + attribute) + " " +
                                         zqtest::Quoted(file));
      values.push_back(result.output);
    }
    return values;
  }

 private:
  ZqTestTempFolder folder_;
  std::vector<std::string> files_;
};

}  // namespace xmlfrontendtest
