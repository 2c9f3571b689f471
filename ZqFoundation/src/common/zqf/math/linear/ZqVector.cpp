/*
 * Instantiates ZqVector explicitly for each element type the macro lists.
 */
#include <zqf/math/linear/ZqVector.h>

#include "zqf/math/linear/internal/ZqVectorDefinitions.h"

#define ZQ_INSTANTIATE(T) template class ZqVector<T>;
ZQ_FOR_EACH_MATRIX_ELEMENT_TYPE(ZQ_INSTANTIATE)
#undef ZQ_INSTANTIATE
