#pragma once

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

// Opens the address in the default browser; never through a shell.
void OpenUrl(const std::string& address);
