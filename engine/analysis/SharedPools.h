#pragma once

#include "analysis/ThreadPool.h"

#include <memory>

namespace quorin {

// The two pools of a process, each shared by every holder (all plug-in instances of one process): made
// by the first call while no holder keeps one alive, ended (its threads joined) when the last holder lets
// it go. Any thread but a real-time one: they lock, and making or ending a pool allocates and joins.

// The engine pool: ThreadPool::defaultEngineThreads() workers of high priority (the real-time class where
// the system allows), started at once, for the particle filters' hops.
std::shared_ptr<ThreadPool> sharedEnginePool();

// The analysis pool: ThreadPool::defaultAnalysisThreads() workers of low priority, started on demand and
// ended when idle, for corpus loading and the map.
std::shared_ptr<ThreadPool> sharedAnalysisPool();

} // namespace quorin
