#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// What became of one path of a corpus load, as the sample list shows it.
struct LoadStatus {
    enum State : std::int32_t {
        Pending = 0,   // not started
        Loading = 1,   // being decoded or analysed
        Done = 2,      // loaded: reused, or decoded (or taken from the cache) and analysed
        Missing = 3,   // the file cannot be read
        Failed = 4,    // the decode failed or gave unusable audio
        Rejected = 5,  // over the sample-memory budget
        Cancelled = 6, // the load was cancelled before the file was done
    };

    State state = Pending;
    std::string message;    // reason shown to the user; empty for Pending, Loading and Done
    bool fromCache = false; // the file's analysis came from the cache
};

} // namespace quorin
