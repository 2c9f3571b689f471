#include <core/classifier/ZqClassifier.h>

ZqClassifier::~ZqClassifier() = default;
