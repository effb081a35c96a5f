#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Addresses come from a descriptor fetched over plain HTTP, so only web and
// mail addresses are ever handed to a browser.
bool IsOpenableWebAddress(const std::string& address);

// The browser's argument list: the Exec= template cut where its %u/%U
// placeholder begins (quoted or bare), field codes dropped, then the address
// as one argument of its own.
std::optional<std::vector<std::string>> BrowserCommand(const std::string& execTemplate, const std::string& address);

// Opens the address in the default browser; never through a shell. False
// when the address is not one to open or no browser could be started.
bool OpenUrl(const std::string& address);

// The same, for a page the user asked for, through the desktop's opener
// (xdg-open, with an argument list) so that its answer is known: `failed`
// runs later, on the main thread, with the reason in Chinese, when no browser
// took the page. Without xdg-open, OpenUrl is tried.
void OpenWebAddress(const std::string& address, std::function<void(const std::string& reason)> failed);

// Opens a local file or folder with the desktop's own handler (xdg-open, with
// an argument list). `failed` runs later, on the main thread, with the reason
// in Chinese, when nothing could open it.
void OpenLocalPath(const std::string& path, std::function<void(const std::string& reason)> failed);
