/*
 * Keeps parts in the order they were added; equality depends on that order, and an index past the
 * end throws.
 */
#include <zqf/array/description/ZqArrayAssemblyInfo.h>

void ZqArrayAssemblyInfo::AddPart(const ZqProductComponent& part) { mParts.push_back(part); }

ZqProductComponent ZqArrayAssemblyInfo::PartAtIndex(std::size_t index) const { return mParts.at(index); }

bool ZqArrayAssemblyInfo::operator==(const ZqArrayAssemblyInfo& other) const { return mParts == other.mParts; }
