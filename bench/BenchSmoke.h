#pragma once

#include <cstdlib>

namespace quorin_bench {

// Benchmarks are sized for the figures they report. With QUORIN_BENCH_SMOKE set (the test command
// does this) each one shrinks its material to a token size instead: the run then only shows that
// every benchmark still builds and runs to its end, and its figures mean nothing.
inline bool smokeRun()
{
    const char* value = std::getenv("QUORIN_BENCH_SMOKE");
    return value != nullptr && *value != '\0' && *value != '0';
}

// full in a real run, smoke in a smoke run.
template <typename T> T sized(T full, T smoke)
{
    return smokeRun() ? smoke : full;
}

} // namespace quorin_bench
