#pragma once

#include <string>

// One part (board, module) that an array was assembled from, as the factory records it in the
// array's assembly information (ZqArrayAssemblyInfo). A plain value; any text may be empty.
struct ZqProductComponent {
  std::string identifier;
  std::string type;
  std::string article;
  std::string serial;
  std::string revision;

  // Equal when all five texts are equal, compared in the order above.
  bool operator==(const ZqProductComponent&) const = default;
};
