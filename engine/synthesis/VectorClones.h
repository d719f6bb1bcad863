#pragma once

// Marks a hot numeric kernel for an AVX2 copy beside the baseline one; the dynamic loader picks
// the copy this CPU can run. Fused multiply-add is left out, so both copies compute the same lanes
// in the same order and agree bit for bit. Helpers of such a kernel are marked
// QUORIN_KERNEL_INLINE so that every copy inlines its own.
//
// Only where the toolchain and object format support it (ELF on x86-64). Not under
// ThreadSanitizer: the loader runs the copy-picking function before the sanitizer's runtime is
// ready, and that function is instrumented.
#if defined(__SANITIZE_THREAD__)
#define QUORIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORIN_THREAD_SANITIZER 1
#endif
#endif

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) &&                  \
    !defined(QUORIN_THREAD_SANITIZER)
#define QUORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define QUORIN_KERNEL_INLINE __attribute__((always_inline)) inline
#else
#define QUORIN_VECTOR_CLONES
#define QUORIN_KERNEL_INLINE inline
#endif
