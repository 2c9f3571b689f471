#pragma once

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <string>
#include <utility>
#include <vector>

// Key-value lists written as tables of pairs, in their order.
using Pairs = std::vector<std::pair<std::string, ZqValue>>;

inline ZqKeyValueList ListOf(const Pairs& pairs) {
  ZqKeyValueList list;
  for (const auto& [key, value] : pairs) list.Add(ZqKeyValuePair(key, value));
  return list;
}
