#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

// Read-only views of the keys or the values of a map, in the map's order, for interfaces that
// hand out what a map holds without handing out the map. A view refers to the map: it is valid
// while the map lives and its set of entries does not change.
//
//   for (const std::string& key : ZqMapKeys(map)) ...
//   for (const std::shared_ptr<Beam>& beam : ZqMapValues(map)) ...
template <typename Map, bool Keys>
class ZqMapView {
 public:
  using MapIterator = typename Map::const_iterator;
  using value_type = std::conditional_t<Keys, const typename Map::key_type, const typename Map::mapped_type>;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ZqMapView::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;

    iterator() = default;
    explicit iterator(MapIterator position) : mPosition(position) {}
    reference operator*() const {
      if constexpr (Keys) {
        return mPosition->first;
      } else {
        return mPosition->second;
      }
    }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++mPosition;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++mPosition;
      return before;
    }
    bool operator==(const iterator& other) const { return mPosition == other.mPosition; }

   private:
    MapIterator mPosition{};
  };

  explicit ZqMapView(const Map& map) : mMap(&map) {}
  iterator begin() const { return iterator(mMap->begin()); }
  iterator end() const { return iterator(mMap->end()); }
  std::size_t size() const { return mMap->size(); }
  bool empty() const { return mMap->empty(); }

 private:
  const Map* mMap;
};

template <typename Map>
ZqMapView<Map, true> ZqMapKeys(const Map& map) {
  return ZqMapView<Map, true>(map);
}

template <typename Map>
ZqMapView<Map, false> ZqMapValues(const Map& map) {
  return ZqMapView<Map, false>(map);
}
