#pragma once
// Building a kernel for more than one instruction set.

// Marks a kernel to be built twice, for AVX2 processors and for any, picked at load time
// by an ifunc resolver. Built once by clang, which leaves out the inline functions only a
// clone calls (the link of the fuzz build then fails), and under ThreadSanitizer, whose
// instrumented resolver runs during relocation, before its runtime is set up, and crashes
// every executable at start.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
#define ZADOZIV_AVX2_CLONES
#else
#define ZADOZIV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
