// The translation unit that builds a precompiled header (zq_precompiled_header in
// cmake/ZqTargets.cmake).
