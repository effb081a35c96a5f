/*
 * Passes status texts to one replaceable sink by way of the main thread. Without a sink the
 * setters return at once, and SetStatusInfo does not even format.
 */
#include "engine/StatusText.h"

#include "engine/MainThread.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sinkMutex;
StatusSink g_sink;

StatusSink CurrentSink()
{
    std::lock_guard lock(g_sinkMutex);
    // Hands out a copy, so the sink runs without the mutex held and may itself call SetStatusSink.
    return g_sink;
}

}  // namespace

void SetStatusSink(StatusSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

bool HasStatusSink()
{
    return static_cast<bool>(CurrentSink());
}

void SetStatusPane(int pane, const std::string& text)
{
    if (!HasStatusSink()) {
        return;
    }
    RunOnMainThread([pane, &text] {
        // The sink may have gone while this call waited (the window closed).
        if (const StatusSink sink = CurrentSink()) {
            sink(pane, text);
        }
    });
}

void PostStatusPane(int pane, const std::string& text)
{
    if (!HasStatusSink()) {
        return;
    }
    // The text is captured by value, unlike in SetStatusPane: the caller's string may be gone when
    // this runs.
    PostToMainThread([pane, text] {
        if (const StatusSink sink = CurrentSink()) {
            sink(pane, text);
        }
    });
}

void SetStatusInfo(const char* format, ...)
{
    if (!HasStatusSink()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // Measuring uses up an argument list, hence the copy. For "%d fps" with 25 it returns 6, and
    // the second pass writes 7 bytes including the final zero.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    SetStatusPane(1, text);
}
