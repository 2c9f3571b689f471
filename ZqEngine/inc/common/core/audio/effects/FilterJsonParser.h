#pragma once

#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/audio/effects/FilterEffectProvider.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqInputStream;
class ZqJsonParser;
class ZqKeyValueList;
class ZqValue;

// Reads coefficient table documents into CoefficientLookupTables:
//   {"filter": [{"filterName": "Peak Filter", "order": 2,
//                "parameters": [{"name": "frequency", "type": "normalized-frequency", "unit": "..."},
//                               {"name": "gain", "type": "float"}, ...],
//                "coefficients": [{"frequency": 0.01, "gain": -3, "a": [1, ...], "b": [...]}, ...]}]}
// "order" and "parameters" come before "coefficients"; each coefficient object gives the value
// of every level in level order ("a" and "b" anywhere among them), and objects that share
// leading values share the table's nodes for them. The document is read as a stream of events,
// one coefficient object at a time.
//
// Refused with an exception (no table): an unknown parameter type, a parameter without "name"
// or "type", more level values in an object than the table has levels, an "order" outside 0 to
// kMaxOrder, and "parameters" or coefficient objects before "filter" or before "order". Only
// logged (the object is still stored): a level key that does not match its level's name, and
// fewer level values than levels. A syntax error is logged and ends the read; the table read up
// to there is handed out. Stateless: every read makes a fresh FilterFileParser.
class FilterJsonParser : public FilterEffectProvider::CoefficientLookupTableParser {
 public:
  // The highest filter order read: 8192 coefficients of each kind per set.
  static constexpr int kMaxOrder = 8191;

  // A file enciphered with the resource key (AES-128-CBC with a length header). Errors of the
  // file and of its deciphering pass through.
  std::shared_ptr<CoefficientLookupTable> GetCoefficientLookupTable(const std::string& path) override;
  // The same document as a key-value list (the form the beamforming configuration embeds).
  std::shared_ptr<CoefficientLookupTable> GetCoefficientLookupTable(const ZqKeyValueList& list) override;
  // The plain document text of a stream; sourcePath names it in messages.
  static std::shared_ptr<CoefficientLookupTable> ReadDocument(std::shared_ptr<ZqInputStream> stream,
                                                              const std::string& sourcePath);

  // The handler of one read, fed by the JSON reader's events.
  class FilterFileParser {
   public:
    // Reads the enciphered file at once.
    explicit FilterFileParser(const std::string& path);
    // Reads the list at once.
    explicit FilterFileParser(const ZqKeyValueList& list);
    // Reads the plain text of the stream at once.
    FilterFileParser(std::shared_ptr<ZqInputStream> stream, std::string sourcePath);

    // The table made at the last "filter" key; null when there was none.
    std::shared_ptr<CoefficientLookupTable> GetCoefficientLookupTable() const { return mTable; }

    void OnInteger(ZqJsonParser& parser, int64_t value);
    void OnDouble(ZqJsonParser& parser, double value);
    void OnString(ZqJsonParser& parser, const std::string& value);
    void OnMapKey(ZqJsonParser& parser, const std::string& key);
    void OnMapStart(ZqJsonParser& parser);
    void OnArrayStart(ZqJsonParser& parser);
    void OnArrayEnd(ZqJsonParser& parser);
    void OnZqValueComplete(ZqJsonParser& parser, std::shared_ptr<ZqValue> value);
    void OnError(ZqJsonParser& parser, const std::string& message);

   private:
    void Parse(std::shared_ptr<ZqInputStream> stream);
    void SetOrder(double order);
    void AddParameters(const ZqValue& parameters);
    void AddCoefficients(const ZqValue& object);
    [[noreturn]] void Refuse(const std::string& reason) const;

    std::shared_ptr<CoefficientLookupTable> mTable;
    bool mInCoefficients = false;
    bool mInParameters = false;
    std::string mCurrentKey;
    CoefficientLookupTable::FilterParameter* mCurrentNode = nullptr;
    std::string mSourcePath;
  };
};
