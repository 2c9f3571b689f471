/*
 * Instantiates the matrix class template for the element types the list macro names.
 */
#include <zqf/math/linear/ZqMatrix.h>

#include "zqf/math/linear/internal/ZqMatrixDefinitions.h"

#define ZQ_INSTANTIATE(T) template class ZqMatrix<T>;
ZQ_FOR_EACH_MATRIX_ELEMENT_TYPE(ZQ_INSTANTIATE)
#undef ZQ_INSTANTIATE
