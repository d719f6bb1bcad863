#pragma once

// Marks a hot numeric kernel for an AVX2 copy beside the baseline one; the dynamic loader picks
// the copy this CPU can run. Fused multiply-add is left out, so both copies compute the same lanes
// in the same order and agree bit for bit. Only where the toolchain and object format support it
// (ELF on x86-64); elsewhere the kernel is built once for the baseline.
// Helpers of such a kernel are marked QUORIN_KERNEL_INLINE so that every copy inlines its own.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QUORIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define QUORIN_KERNEL_INLINE __attribute__((always_inline)) inline
#else
#define QUORIN_VECTOR_CLONES
#define QUORIN_KERNEL_INLINE inline
#endif
