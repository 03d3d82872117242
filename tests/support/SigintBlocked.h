#pragma once

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace korvane::testing {

// SIGINT blocked in this thread and in every thread it starts from now on, for the object's life: the
// command's own signal watcher is then the only taker of a Ctrl-C sent to the process, as in a
// process of its own. A signal still pending at the end is taken before the mask is restored.
class SigintBlocked {
public:
    SigintBlocked() {
        sigemptyset(&m_sigint);
        sigaddset(&m_sigint, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_sigint, &m_previous);
    }
    ~SigintBlocked() {
        const timespec now{0, 0};
        while (sigtimedwait(&m_sigint, nullptr, &now) == SIGINT) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigintBlocked(const SigintBlocked&) = delete;
    SigintBlocked& operator=(const SigintBlocked&) = delete;

private:
    sigset_t m_sigint{};
    sigset_t m_previous{};
};

}  // namespace korvane::testing
