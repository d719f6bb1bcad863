#pragma once

// Marks a hot numeric loop to be compiled twice on x86-64 Linux, for AVX2 and for the baseline instruction
// set, the loader picking the one the processor supports. Each lane computes the same operations in the same
// order in both, so results do not depend on the choice. Elsewhere the baseline build alone is used.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define QUORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORIN_VECTOR_CLONES
#endif
