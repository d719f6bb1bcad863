#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace quorin_test {

// Holds one system call of the threads a function starts, as a file system that stops answering
// (a hung network mount) holds the thread that called it: a seccomp filter whose calls of one kind
// a supervisor thread of the gate answers. The filter is installed on a thread of the gate's own,
// which then runs the function, so only that function's threads are caught. Their first `passed`
// calls of the kind go through, the next one is held until release(), and every later one goes
// through. Any thread.
class SystemCallGate {
public:
    SystemCallGate(long systemCall, int passed) : systemCall(systemCall), passed(passed) {}
    ~SystemCallGate()
    {
        release();
        if (supervisor.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop, &one, sizeof(one));
            supervisor.join();
        }
        for (const int fd : {listener, stop})
            if (fd >= 0)
                ::close(fd);
    }
    SystemCallGate(const SystemCallGate&) = delete;
    SystemCallGate& operator=(const SystemCallGate&) = delete;

    // Runs start under the filter and returns once it has; false when the kernel refused the filter
    // (start did not run).
    bool runCaught(const std::function<void()>& start)
    {
        std::thread([&] {
            if (!installFilter())
                return;
            start();
        }).join();
        if (listener < 0)
            return false;
        stop = ::eventfd(0, EFD_CLOEXEC);
        supervisor = std::thread([this] { supervise(); });
        return true;
    }

    // Waits at most timeout for the call to be held; true once it is (or was).
    bool awaitHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return held; });
    }

    // Lets the held call go on (and any call still to come); idempotent.
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    bool installFilter()
    {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(systemCall), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return false;
        listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
        return listener >= 0;
    }

    // Answers every caught call: at once, or for the held one once released. Ends on stop.
    void supervise()
    {
        for (int seen = 0;;) {
            pollfd watched[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno == EINTR)
                continue;
            if (watched[1].revents != 0 || (watched[0].revents & (POLLHUP | POLLERR)) != 0)
                return;
            seccomp_notif call{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;
            if (seen++ == passed) {
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            seccomp_notif_resp answer{};
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }

    const long systemCall;
    const int passed;
    int listener = -1;
    int stop = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::thread supervisor;
};

} // namespace quorin_test
