#include <core/recording/format/ZqSourceFile.h>

#include <zqf/platform/ZqPlatform.h>

ZqSourceFile::ZqSourceFile() : host(ZqPlatform::GetInstance()->GetHostname()) {}

ZqSourceFile::ZqSourceFile(ZqSourceType type, std::string host, std::string filePath, std::string uniqueIdentifier,
                           ZqTimestamp start, ZqTimestamp end, ZqTimestamp lastModified)
    : type(type),
      host(std::move(host)),
      filePath(std::move(filePath)),
      uniqueIdentifier(std::move(uniqueIdentifier)),
      start(start),
      end(end),
      lastModified(lastModified) {}
