/*
 * Gives out one ThreadPool per registry, the engine's and the analysis's, each a function-local
 * static made on first use. A registry holds only a weak reference, so a pool lives only while
 * some caller keeps its shared_ptr.
 */
#include "analysis/SharedPools.h"

#include <mutex>

namespace quorin {
namespace {

// A pool that lives while someone holds it: the registry keeps only a weak reference.
class PoolRegistry {
public:
    template <typename Make> std::shared_ptr<ThreadPool> get(Make make)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<ThreadPool> pool = current.lock();
        // Both the expiry check and the make run under the mutex, so two callers arriving together
        // get the same new pool.
        if (pool == nullptr) {
            pool = make();
            current = pool;
        }
        return pool;
    }

private:
    std::mutex mutex;
    std::weak_ptr<ThreadPool> current;
};

PoolRegistry& engineRegistry()
{
    static PoolRegistry registry;
    return registry;
}

PoolRegistry& analysisRegistry()
{
    static PoolRegistry registry;
    return registry;
}

} // namespace

std::shared_ptr<ThreadPool> sharedEnginePool()
{
    return engineRegistry().get([] {
        return std::make_shared<ThreadPool>(ThreadPool::defaultEngineThreads(), ThreadPool::Priority::High);
    });
}

std::shared_ptr<ThreadPool> sharedAnalysisPool()
{
    return analysisRegistry().get([] {
        return std::make_shared<ThreadPool>(ThreadPool::defaultAnalysisThreads(), ThreadPool::Priority::Low,
                                            ThreadPool::Start::onDemand);
    });
}

} // namespace quorin
