#include <zqf/geometry/ZqSize2.h>

template class ZqSize2<float>;
template class ZqSize2<double>;
template class ZqSize2<int>;
template class ZqSize2<unsigned long>;
