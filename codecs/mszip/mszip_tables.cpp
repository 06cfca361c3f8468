// mszip_tables.cpp: compile-time checks of the fixed-code tables.
//
// The tables themselves are an inline constexpr object of mszip_tables.h,
// computed by the compiler; this file only proves what the decoder relies on.
#include "codecs/mszip/mszip_tables.h"

// The fixed literal/length code is complete; the fixed distance code leaves
// codes 30 and 31 unassigned, which become invalid codes.
static_assert(kMszipFixedTables.literalResult == MszipBuildComplete);
static_assert(kMszipFixedTables.distanceResult == MszipBuildIncomplete);
static_assert(kMszipFixedTables.fixedLiteralBits == 9);
static_assert(kMszipFixedTables.fixedDistanceBits == 5);
static_assert(kMszipFixedTables.fixedDistanceTable[31].op == kHuffInvalid);
