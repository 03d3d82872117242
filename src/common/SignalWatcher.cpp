/*
 * Blocks the given signals and waits for them with sigwait on a thread of its own, calling
 * onSignal for each one. The destructor sets m_stopping before sending m_wake to that thread. Its
 * sigwait then returns, it sees the flag and exits, and only then is the mask restored.
 */
#include "common/SignalWatcher.h"

#include <pthread.h>

namespace korvane {

SignalWatcher::SignalWatcher(std::initializer_list<int> signals, std::function<void()> onSignal) {
    sigemptyset(&m_signals);
    for (int s : signals) sigaddset(&m_signals, s);
    // The list must not be empty, because its first signal serves as the wake-up signal.
    m_wake = *signals.begin();
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
    m_watcher = std::thread([this, signals = m_signals, onSignal = std::move(onSignal)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            if (m_stopping.load()) return;  // the destructor's wake-up
            onSignal();
        }
    });
}

SignalWatcher::~SignalWatcher() {
    m_stopping.store(true);
    pthread_kill(m_watcher.native_handle(), m_wake);
    m_watcher.join();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace korvane
