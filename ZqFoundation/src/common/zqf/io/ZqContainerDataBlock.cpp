/*
 * Instantiates the block template for byte vectors, compiling its members here.
 */
#include <zqf/io/ZqContainerDataBlock.h>

template class ZqContainerDataBlock<std::vector<uint8_t>>;
