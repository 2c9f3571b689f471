#include <core/classifier/ZqClassifierFactory.h>

ZqClassifierFactory::~ZqClassifierFactory() = default;
