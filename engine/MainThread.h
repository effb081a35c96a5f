#pragma once

#include <functional>

// The engine's threads reach the main thread only through these. A blocking
// call waits until the main thread has run the function; the main thread must
// keep its event loop running while workers end (the exit handshake does).
void RunOnMainThread(const std::function<void()>& function);

// Queues a call on the main thread and returns at once.
void PostToMainThread(std::function<void()> function);
