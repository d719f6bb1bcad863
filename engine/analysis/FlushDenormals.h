#pragma once

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quorin {

// Sets flush-to-zero and denormals-are-zero on the current thread for the scope's life and
// restores the previous mode afterwards, so every thread that computes a chunk of a result
// treats tiny values the same way the audio thread does. Any thread; no allocation.
class FlushDenormals {
public:
    FlushDenormals() : previous(read()) { write(previous | flushBits); }
    ~FlushDenormals() { write(previous); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

    // True when the current thread flushes denormals.
    static bool active() { return flushBits != 0 && (read() & flushBits) == flushBits; }

private:
#if defined(__SSE__) || defined(_M_X64)
    using Mode = unsigned int;
    static constexpr Mode flushBits = 0x8040; // MXCSR flush-to-zero (bit 15) and denormals-are-zero (bit 6)
    static Mode read()
    {
        return _mm_getcsr();
    }
    static void write(Mode mode)
    {
        _mm_setcsr(mode);
    }
#elif defined(__aarch64__)
    using Mode = unsigned long;
    static constexpr Mode flushBits = 1ul << 24; // FPCR.FZ flushes inputs and outputs
    static Mode read()
    {
        Mode mode = 0;
        asm volatile("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }
    static void write(Mode mode)
    {
        asm volatile("msr fpcr, %0" : : "r"(mode));
    }
#else
    using Mode = unsigned int;
    static constexpr Mode flushBits = 0;
    static Mode read()
    {
        return 0;
    }
    static void write(Mode) {}
#endif

    Mode previous;
};

} // namespace quorin
