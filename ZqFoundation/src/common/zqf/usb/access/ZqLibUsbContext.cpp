#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/internal/ZqLibUsbApi.h>

#include <stdexcept>

ZqLibUsbContext::ZqLibUsbContext() : ZqLibUsbContext(ZqLibUsbApi::Real()) {}

ZqLibUsbContext::ZqLibUsbContext(std::shared_ptr<ZqLibUsbApi> api) : api_(std::move(api)) {
  const int result = api_->Init(&context_);
  if (result != 0) throw std::runtime_error(ZqLibUsbApi::ErrorName(result));
}

ZqLibUsbContext::~ZqLibUsbContext() { api_->Exit(context_); }
