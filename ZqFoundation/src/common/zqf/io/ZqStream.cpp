#include <zqf/io/ZqStream.h>

ZqStream::~ZqStream() = default;
