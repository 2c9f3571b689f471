#pragma once

#include <core/audio/effects/AudioEffectFactory.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CoefficientLookupTable;
class ZqKeyValueList;

// The factory of coefficient lookup filters: knows coefficient tables by filter name, reads a
// table on first use and shares it among all filters made from it; a table lives as long as a
// filter holds it and is read anew after the last one has gone. Any thread.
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
};
