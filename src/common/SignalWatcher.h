#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <thread>

namespace korvane {

// Turns signals such as Ctrl+C (SIGINT) and SIGTERM into a call on a thread of their own, for the
// object's life: they are blocked in the creating thread and in every thread it starts afterwards
// (which inherit the mask), so create the watcher before any worker thread. `onSignal` runs once per
// signal that arrives. The destructor stops watching and restores the creating thread's mask.
class SignalWatcher {
public:
    SignalWatcher(std::initializer_list<int> signals, std::function<void()> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    sigset_t m_signals{};
    sigset_t m_previous{};
    int m_wake = 0;  // one of m_signals, sent to the watching thread to end it
    std::atomic<bool> m_stopping{false};
    std::thread m_watcher;
};

}  // namespace korvane
