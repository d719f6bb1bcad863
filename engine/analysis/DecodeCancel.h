#pragma once

#include <atomic>

namespace quorin {

// Decoders look at their cancel flag between chunks of a file: once it is up they stop, free what
// they read and fail with this message, so a file is never half decoded into a result.
inline constexpr const char* kDecodeCancelledMessage = "cancelled";

// Any thread; no allocation. A cancel flag that never rises, for a decode nobody cancels.
inline const std::atomic<bool>& neverCancelled()
{
    static const std::atomic<bool> flag{false};
    return flag;
}

} // namespace quorin
