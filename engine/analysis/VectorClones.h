#pragma once

// Marks a hot numeric loop to be compiled twice on x86-64 Linux, for AVX2 and for the baseline instruction
// set, the loader picking the one the processor supports. Each lane computes the same operations in the same
// order in both, so results do not depend on the choice. Elsewhere the baseline build alone is used, and so
// in sanitizer builds: the loader runs the choosing code before a sanitizer's runtime is ready (which
// crashes under ThreadSanitizer), and those builds then test the baseline code that this machine would not
// otherwise run.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORIN_SANITIZED_BUILD
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORIN_SANITIZED_BUILD
#endif

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(QUORIN_SANITIZED_BUILD)
#define QUORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORIN_VECTOR_CLONES
#endif
