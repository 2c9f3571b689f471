/*
 * Reads and writes a bundle's annotation labels in a file inside the bundle directory, whose path
 * is built afresh from mPath on each call.
 */
#include <core/recording/format/ZqBundle.h>

#include <core/store/labels/ZqLabels.h>

#include <filesystem>
#include <system_error>

bool ZqBundle::HasAnnotation() const {
  std::error_code error;
  // With the error code, a failed lookup counts as no annotation rather than throwing.
  return std::filesystem::exists(GetAnnotationPath(), error);
}

std::string ZqBundle::GetAnnotationPath() const {
  return (std::filesystem::path(mPath) / GetAnnotationFileName()).string();
}

ZqLabels ZqBundle::GetAnnotation() const { return LoadZqLabelsFile(GetAnnotationPath()); }

void ZqBundle::SetAnnotation(const ZqLabels& labels) const { StoreZqLabelsFile(labels, GetAnnotationPath()); }
