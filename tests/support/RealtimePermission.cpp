/*
 * Probes and changes one thread's permission to use real-time scheduling. realtimeGranted tries
 * the lowest round-robin priority on a throwaway thread, so the caller's own scheduling never
 * changes. runWithoutRealtimePermission lowers the process's real-time limit to 0 and runs fn on a
 * new thread that first drops its own CAP_SYS_NICE. After that thread is joined, it restores the
 * limit.
 */
#include "RealtimePermission.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace quorin_test {

namespace {

// Drops the privilege to raise scheduling priority from the calling thread's capability sets
// (capabilities belong to each thread, and a new thread copies its creator's).
void dropSchedulingPrivilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    // CAP_SYS_NICE is numbered below 32, so its bit lies in the first 32-bit word of each set, and
    // only data[0] is changed.
    const auto bit = static_cast<__u32>(1u << CAP_SYS_NICE);
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
}

} // namespace

bool realtimeGranted()
{
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    }).join();
    return granted;
}

Scheduling schedulingOf(pthread_t thread)
{
    Scheduling scheduling;
    sched_param param{};
    pthread_getschedparam(thread, &scheduling.policy, &param);
    scheduling.priority = param.sched_priority;
    return scheduling;
}

void runWithoutRealtimePermission(const std::function<void()>& fn)
{
    rlimit previous{};
    getrlimit(RLIMIT_RTPRIO, &previous);
    rlimit none = previous;
    none.rlim_cur = 0;
    // Only the soft limit becomes 0. The hard limit stays, so raising the soft limit back after
    // the join needs no privilege.
    setrlimit(RLIMIT_RTPRIO, &none);
    std::thread([&] {
        dropSchedulingPrivilege();
        fn();
    }).join();
    setrlimit(RLIMIT_RTPRIO, &previous);
}

} // namespace quorin_test
