#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Precomputed filter coefficient sets on a grid of parameter values, so that a filter can be
// retuned without being designed at run time. A tree with one level per named parameter
// ("frequency", then "gain", ...): the nodes of a level are keyed by that parameter's value,
// and each node of the last level holds one coefficient set of order + 1 feedback (a) and
// feedforward (b) coefficients. A lookup walks down from the root and takes, level by level,
// the stored value nearest to the one asked for.
//
// Built once on one thread (the document reader), then only read: a built table may be read
// from several threads at once without a lock. Building errors (a node given both sub-nodes
// and coefficients, too many coefficients, a repeated value) are logged and building goes on.
class CoefficientLookupTable {
 public:
  // The kinds of parameter.
  static constexpr int kNormalizedFrequency = 0;  // a frequency as a fraction of the Nyquist frequency
  static constexpr int kFloat = 1;                // any other value, used as it is
  static constexpr int kRoot = 2;                 // the root level, named after the filter

  struct FilterParameterType {
    std::string name;  // the key in lookup maps and of the lookup filter's settings
    int kind = kFloat;
    std::string unit;  // informative only
  };

  // One coefficient set.
  struct FilterCoefficients {
    // The value of every level on the way from the set's node up to the root (root excluded).
    std::map<std::string, float> parameterValues;
    std::vector<float> a;  // feedback, order + 1, starting as 1, 0, 0, ...
    std::vector<float> b;  // feedforward, order + 1, starting as 0, 0, ...
    bool fir = true;       // no a-coefficient beyond the first is set to anything but 0
  };

  // One node of the tree: a sub-tree keyed by value, or (at the last level) a coefficient set.
  class FilterParameter {
   public:
    // type must outlive the node (the types of the table do).
    FilterParameter(FilterParameter* parent, const FilterParameterType& type, float value, int order);
    FilterParameter(const FilterParameter&) = delete;
    FilterParameter& operator=(const FilterParameter&) = delete;

    FilterParameter* GetParent() const { return mParent; }
    float GetValue() const { return mValue; }
    const FilterParameterType& GetParameterType() const { return *mType; }
    void SetOrder(int order) { mOrder = order; }
    int GetOrder() const { return mOrder; }

    bool HasSubParameter() const { return !mSubParameters.empty(); }
    // The sub-node of the lowest and of the highest value; null without sub-nodes.
    const FilterParameter* GetFirstSubParameter() const;
    const FilterParameter* GetLastSubParameter() const;
    // The sub-node whose value is nearest to value: the highest at or above the highest value,
    // the lowest at or below the lowest value or for NaN; between two values the nearer one by
    // the sub-nodes' kind (logarithmic distance for a normalized frequency, plain distance
    // otherwise), a tie going to the upper value. Without sub-nodes logs an error and gives null.
    const FilterParameter* GetSubParameter(float value) const;
    // The sibling after (before) this node in value order; the highest node's next and the
    // lowest node's previous are the node itself, and so is the root's.
    const FilterParameter* GetNext() const;
    const FilterParameter* GetPrevious() const;

    // A new sub-node of the given type, value and order, which replaces a sub-node of the same
    // value (logged). Null, logged, when this node holds a coefficient set.
    FilterParameter* AddSubParameter(const FilterParameterType& type, float value, int order);
    // Stores the next coefficient of that kind, making the node's coefficient set on the first
    // one; refused and logged on a node with sub-nodes and beyond order + 1 coefficients.
    void AddACoefficient(float value);
    void AddBCoefficient(float value);
    // The node's coefficient set; null, logged, when it has none.
    const FilterCoefficients* GetFilterCoefficients() const;
    bool HasFilterCoefficients() const { return mCoefficients != nullptr; }

   private:
    void AddCoefficient(float value, bool feedback);
    // " -> <name>" for this node and every ancestor up to and including the root.
    std::string PathText() const;

    const FilterParameterType* mType;
    float mValue;
    int mOrder;
    std::unique_ptr<FilterCoefficients> mCoefficients;
    FilterParameter* mParent;
    std::map<float, std::unique_ptr<FilterParameter>> mSubParameters;
    int mACount = 0;
    int mBCount = 0;
  };

  // A table of that order without levels; its root is named after the filter.
  CoefficientLookupTable(int order, std::string filterName);
  CoefficientLookupTable(const CoefficientLookupTable&) = delete;
  CoefficientLookupTable& operator=(const CoefficientLookupTable&) = delete;

  const std::string& GetFilterName() const { return mRootType.name; }
  void SetFilterName(std::string name) { mRootType.name = std::move(name); }
  int GetOrder() const { return mOrder; }
  void SetOrder(int order) { mOrder = order; }
  FilterParameter& GetRootNode() { return mRoot; }
  const FilterParameter& GetRootNode() const { return mRoot; }

  // Appends a copy of the type as the next level.
  void AddParameterType(const FilterParameterType& type);
  int GetParameterTypeCount() const { return static_cast<int>(mParameterTypes.size()); }
  // The type of a level; ZqException (InvalidInput) beyond the levels.
  const FilterParameterType& GetParameterTypeAtIndex(int index) const;
  const FilterParameterType& GetParameterTypeNameAtIndex(int index) const;
  // The first level of that name. Throws ZqException (NotFound)
  // "const CoefficientLookupTable::FilterParameterType &CoefficientLookupTable::GetParameterTypeByName(std::string)
  // const: parameter <name> not found" for a name that names no level.
  const FilterParameterType& GetParameterTypeByName(const std::string& name) const;

  // The default of a level: the value reached by taking the lowest sub-node from the root down
  // to that level; the lowest stored value along the chain of lowest entries. The range: that
  // value and the highest value among its siblings. Both throw ZqException (InvalidInput) beyond the
  // levels and (NotFound) where the chain ends above the level.
  float GetDefaultValueAtIndex(int index) const;
  std::pair<float, float> GetValueRangeAtIndex(int index) const;

  // The set nearest to the values, level by level; null (logged) when the walk ends at a node
  // without sub-nodes or without coefficients. Throws ZqException (InvalidInput)
  // "CoefficientLookupTable::FilterCoefficients *CoefficientLookupTable::GetCoefficients(std::map<std::string,
  // float>): Parameter <name> not found in input parameter map." when a level's name is missing
  // from values; entries that name no level are ignored.
  const FilterCoefficients* GetCoefficients(const std::map<std::string, float>& values) const;

  // The grid neighbours of the value of one parameter, walking down as the lookup does (a level
  // missing from values counts as 0): the node after the reached one with its value, or null and
  // the reached value at the highest; the node before it, or the lowest itself. Both throw
  // ZqException (NotFound) "CoefficientLookupTable::GetNextValueForParameter parameter not found"
  // ("...GetPreviousValueForParameter...") for a name that names no level.
  std::pair<const FilterParameter*, float> GetNextValueForParameter(const std::string& name,
                                                                    const std::map<std::string, float>& values) const;
  std::pair<const FilterParameter*, float> GetPreviousValueForParameter(
      const std::string& name, const std::map<std::string, float>& values) const;

  // The number of coefficient sets in the table.
  size_t CountCoefficientSets() const;

 private:
  // The node of the named level reached by the walk of a neighbour search; throws notFound.
  const FilterParameter* WalkTo(const std::string& name, const std::map<std::string, float>& values,
                                const char* notFound) const;
  // The chain of lowest sub-nodes down to the level.
  const FilterParameter& LowestAtIndex(int index) const;

  FilterParameterType mRootType;
  std::deque<FilterParameterType> mParameterTypes;  // stable addresses: nodes refer to them
  int mOrder;
  FilterParameter mRoot;
};
