#pragma once

#include <string>

struct ZqLabels;

// A recording bundle folder and the files kept beside its recording, such as its labels file.
class ZqBundle {
 public:
  explicit ZqBundle(std::string path) : mPath(std::move(path)) {}

  const std::string& GetPath() const { return mPath; }
  // True when the labels file exists in the folder.
  bool HasAnnotation() const;
  // "zqlabels.json".
  static std::string GetAnnotationFileName() { return "zqlabels.json"; }
  // The labels file's path inside the folder.
  std::string GetAnnotationPath() const;
  // The labels of the labels file (LoadZqLabelsFile, with its errors).
  ZqLabels GetAnnotation() const;
  // Writes the labels file (StoreZqLabelsFile: the old file stays whole when storing fails).
  void SetAnnotation(const ZqLabels& labels) const;

 private:
  std::string mPath;
};
