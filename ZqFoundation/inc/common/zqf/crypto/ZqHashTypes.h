#pragma once

// Kinds of digest, as bits so that a mask can ask for several.
enum class ZqHashTypes : int {
  None = 0,
  SHA1 = 1,
  SHA256 = 2,
  MD5 = 4,
};
