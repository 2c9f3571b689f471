#pragma once

#include <core/audio/effects/AudioEffectFactory.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CoefficientLookupTable;
class ZqKeyValueList;

// The factory of coefficient lookup filters: knows coefficient tables by filter name, reads a
// table on first use and shares it among all filters made from it; a table lives as long as a
// filter holds it and is read anew after the last one has gone. Any thread.
//
// The built-in tables are the files of the protected resource folder "filters" of the
// array-processing resources, one per filter: "Peak_Filter.json" holds "Peak Filter".
class FilterEffectProvider : public AudioEffectFactory {
 public:
  using FilterId = AudioEffectFactory::FilterId;

  // Reads one table document, enciphered in a file or as a key-value list.
  class CoefficientLookupTableParser {
   public:
    virtual ~CoefficientLookupTableParser() = default;
    // Null when the document holds no "filter".
    virtual std::shared_ptr<CoefficientLookupTable> GetCoefficientLookupTable(const std::string& path) = 0;
    virtual std::shared_ptr<CoefficientLookupTable> GetCoefficientLookupTable(const ZqKeyValueList& list) = 0;
  };

  // One known table: its file (or document) and the table while some filter holds it.
  class FilterEntry {
   public:
    // path empty: the table is read from the list.
    FilterEntry(std::string name, std::string path, const ZqKeyValueList* list);
    ~FilterEntry();
    FilterEntry(const FilterEntry&) = delete;
    FilterEntry& operator=(const FilterEntry&) = delete;

    const std::string& GetName() const { return mName; }
    const std::string& GetPath() const { return mPath; }
    // The table, read when no filter holds it. Throws ZqException (InvalidInput) "Error in filter defined
    // in '<path>': Expected filter name '<name>'" when the document names another filter (and
    // "...': No filter in the document" when it has none); errors of the file pass through. The
    // entry then stays unread.
    std::shared_ptr<const CoefficientLookupTable> GetCoefficientLookupTable();

   private:
    std::string mName;
    std::string mPath;
    std::unique_ptr<ZqKeyValueList> mList;
    std::unique_ptr<CoefficientLookupTableParser> mParser;
    std::weak_ptr<const CoefficientLookupTable> mTable;
    std::mutex mMutex;
  };

  // The built-in tables of the platform's array-processing folder; none when its store lists no
  // folder "filters".
  FilterEffectProvider();
  // The one table the document describes, named by the "filterName" of its first "filter".
  explicit FilterEffectProvider(const ZqKeyValueList& list);
  ~FilterEffectProvider() override;
  FilterEffectProvider(const FilterEffectProvider&) = delete;
  FilterEffectProvider& operator=(const FilterEffectProvider&) = delete;

  // Throws ZqException (InvalidInput) "Unknown FilterEffectProvider::FilterId." for another id, and as
  // GetAndRetainCoefficientLookupTable.
  std::shared_ptr<const CoefficientLookupTable> GetCoefficientLookupTable(FilterId id) override;
  std::unique_ptr<CoefficientLookupFilter> CreateCoefficientLookupFilter(FilterId id, double sampleRateHz) override;
  // The table of that name. Throws ZqException (NotFound)
  // "FilterEffectProvider::GetAndRetainCoefficientLookupTable unknown filter name: <name>" for a
  // name the provider does not know, and the entry's errors.
  std::shared_ptr<const CoefficientLookupTable> GetAndRetainCoefficientLookupTable(const std::string& name);
  // The names of the known tables, in the order they were found.
  std::vector<std::string> GetFilterNames() const;

  // The table name of a filter id; throws as GetCoefficientLookupTable(FilterId).
  static std::string GetTableName(FilterId id);
  // The filter a table file stands for: "_" read as " ", the last five characters (".json")
  // dropped; a name shorter than five characters stays whole.
  static std::string GetFilterName(const std::string& fileName);

 private:
  void AddEntry(std::unique_ptr<FilterEntry> entry);

  std::map<std::string, FilterEntry*> mEntries;
  std::list<std::unique_ptr<FilterEntry>> mEntryList;  // in order of creation, owned
};
