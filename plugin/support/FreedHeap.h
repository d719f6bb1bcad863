#pragma once

namespace quorin_plugin {

// The C library keeps the heap memory a program frees for its next allocations, and a corpus load
// frees hundreds of megabytes at once (decoded audio, resampled signals, map matrices) that would stay
// with the process for the rest of the session. Any thread but the audio thread or the hop thread: it
// walks and locks the allocator's arenas. No allocation. Hands the pages of freed heap memory back to
// the system.
void returnFreedHeapToSystem();

} // namespace quorin_plugin
