#pragma once
// Waiting in tests for what other threads or processes do: for a condition
// with a generous limit (a loaded machine is slow; a fault never ends), never
// for a fixed time.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

inline constexpr std::chrono::seconds kWaitLimit{60};

// Waits until `pred` holds, asked under `mutex` whenever `changed` is
// notified. False when the limit passed first.
template <class Pred>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Pred pred,
                std::chrono::seconds limit = kWaitLimit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, pred);
}

// For what nothing notifies (files, other processes): asks `pred` every 20 ms.
template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
