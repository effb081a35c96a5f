#pragma once

#include <functional>
#include <string>

// Status texts of the session: the window shows them in its status bar, a
// session without a window writes them to the log. The sink runs on the main
// thread only.
using StatusSink = std::function<void(int pane, const std::string& text)>;

void SetStatusSink(StatusSink sink);
bool HasStatusSink();

// Sets the text of one pane; from any thread, waiting until the main thread took it.
void SetStatusPane(int pane, const std::string& text);

// Sets the text of one pane without waiting: for threads the main thread may itself wait for.
void PostStatusPane(int pane, const std::string& text);

// printf-style text into pane 1.
void SetStatusInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
