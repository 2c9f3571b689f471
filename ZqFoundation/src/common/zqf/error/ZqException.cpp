#include <zqf/error/ZqException.h>

ZqException::ZqException(const char* message) : std::runtime_error(message) {}

ZqException::ZqException(const std::string& message) : std::runtime_error(message) {}
