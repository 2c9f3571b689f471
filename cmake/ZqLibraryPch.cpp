// The translation unit that builds the families' precompiled header of the standard library
// (ZqLibraryPch).
