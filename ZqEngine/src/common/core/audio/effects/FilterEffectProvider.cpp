/*
 * Offers filter coefficient tables by name, taken either from the files of a folder or from one
 * key-value list. The constructors just register entries; a table is parsed when it is first asked
 * for. The entry remembers it through a weak pointer, so callers share one table as long as any of
 * them holds it.
 */
#include <core/audio/effects/FilterEffectProvider.h>

#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/audio/effects/FilterJsonParser.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kFolder = "filters";
// Lies in the same folder but is not offered as a filter.
constexpr const char* kSkippedFile = "weights.json";

}  // namespace

// The list is copied, so the caller's may go away before the table is read. A non-empty path takes
// precedence over the list.
FilterEffectProvider::FilterEntry::FilterEntry(std::string name, std::string path, const ZqKeyValueList* list)
    : mName(std::move(name)),
      mPath(std::move(path)),
      mList(list ? std::make_unique<ZqKeyValueList>(*list) : nullptr),
      mParser(std::make_unique<FilterJsonParser>()) {}

FilterEffectProvider::FilterEntry::~FilterEntry() = default;

std::shared_ptr<const CoefficientLookupTable> FilterEffectProvider::FilterEntry::GetCoefficientLookupTable() {
  // Held during the read as well, so that simultaneous callers wait for one parse and then share
  // its table.
  std::lock_guard lock(mMutex);
  if (auto table = mTable.lock()) {
    return table;
  }
  std::shared_ptr<CoefficientLookupTable> read =
      !mPath.empty() ? mParser->GetCoefficientLookupTable(mPath)
                     : mParser->GetCoefficientLookupTable(mList ? *mList : ZqKeyValueList());
  if (!read) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Error in filter defined in '" + mPath + "': No filter in the document");
  }
  // Checked before the table is remembered; after a failure the next call reads the source again.
  if (read->GetFilterName() != mName) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Error in filter defined in '" + mPath + "': Expected filter name '" + mName + "'");
  }
  // Does not keep the table alive. Once the last caller lets go of it, the next request parses
  // again.
  mTable = read;
  return read;
}

FilterEffectProvider::FilterEffectProvider() {
  const std::string base =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string() + "/";
  // The logical name yields the filter's name, while the stored name is the one on disk and forms
  // the path.
  for (const auto& [logical, stored] : ZqCryptoUtils::ListFilesInVirtualFolder(base, kFolder)) {
    if (logical == kSkippedFile) {
      continue;
    }
    AddEntry(std::make_unique<FilterEntry>(GetFilterName(logical), base + stored, nullptr));
  }
}

FilterEffectProvider::FilterEffectProvider(const ZqKeyValueList& list) {
  const ZqValueList& filters = list.Get("filter").GetValueList();
  if (filters.Size() == 0) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "FilterEffectProvider::FilterEffectProvider(const ZqKeyValueList &) No filter");
  }
  // The entry is named after the first filter, but it receives the whole list, which the parser
  // reads as a document.
  const std::string name = filters[0].GetKeyValueList().Get("filterName").GetString();
  AddEntry(std::make_unique<FilterEntry>(name, "", &list));
}

FilterEffectProvider::~FilterEffectProvider() = default;

void FilterEffectProvider::AddEntry(std::unique_ptr<FilterEntry> entry) {
  // The map borrows the pointer before ownership moves to mEntryList; the move leaves the entry at
  // the same address. For a duplicate name the lookup finds the later entry, while GetFilterNames
  // lists both.
  mEntries[entry->GetName()] = entry.get();
  mEntryList.push_back(std::move(entry));
}

// These names must equal the registered ones exactly, including case and the space.
std::string FilterEffectProvider::GetTableName(FilterId id) {
  switch (id) {
    case Highpass:
      return "Highpass Filter";
    case Lowpass:
      return "Lowpass Filter";
    case Highshelf:
      return "Highshelf Filter";
    case Lowshelf:
      return "Lowshelf Filter";
    case Peak:
      return "Peak Filter";
  }
  // Reached when the id holds a value outside the enumeration.
  throw ZqException(ZqErrorKind::InvalidInput, "Unknown FilterEffectProvider::FilterId.");
}

std::shared_ptr<const CoefficientLookupTable> FilterEffectProvider::GetCoefficientLookupTable(FilterId id) {
  return GetAndRetainCoefficientLookupTable(GetTableName(id));
}

std::shared_ptr<const CoefficientLookupTable> FilterEffectProvider::GetAndRetainCoefficientLookupTable(
    const std::string& name) {
  const auto found = mEntries.find(name);
  if (found == mEntries.end()) {
    throw ZqException(ZqErrorKind::NotFound,
                      "FilterEffectProvider::GetAndRetainCoefficientLookupTable unknown filter name: " + name);
  }
  return found->second->GetCoefficientLookupTable();
}

std::unique_ptr<CoefficientLookupFilter> FilterEffectProvider::CreateCoefficientLookupFilter(FilterId id,
                                                                                             double sampleRateHz) {
  return std::make_unique<CoefficientLookupFilter>(GetCoefficientLookupTable(id), sampleRateHz, 1);
}

std::vector<std::string> FilterEffectProvider::GetFilterNames() const {
  std::vector<std::string> names;
  for (const auto& entry : mEntryList) {
    names.push_back(entry->GetName());
  }
  return names;
}

// Cuts the last five characters, the length of ".json", without checking them: "Peak_Filter.json"
// becomes "Peak Filter". Shorter names just have their underscores replaced.
std::string FilterEffectProvider::GetFilterName(const std::string& fileName) {
  std::string name = fileName;
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  if (name.size() >= 5) {
    name.resize(name.size() - 5);
  }
  return name;
}
