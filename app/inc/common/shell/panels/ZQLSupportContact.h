#pragma once

#include <string>

// The setting "supportEmailAddress": the maker's support address, the recipient of the crash and
// file reports. The application reads it from the user's defaults at start; tests set their own.
class ZQLSupportContact {
 public:
  static constexpr const char* kSettingKey = "supportEmailAddress";
  static constexpr const char* kDefaultAddress = "support@brellix.example";

  // The address in force (the default until one is set). Any thread.
  static std::string emailAddress();

  // Puts an address in force for its lifetime (an empty one keeps the default).
  class Scoped {
   public:
    explicit Scoped(std::string address);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    std::string mPrevious;
  };
};
