#pragma once

#include <string>

// Cuts text to at most maxBytes bytes without leaving half of a UTF-8
// character at the end, which would make the rest of the program see an
// invalid name.
std::string TruncateUtf8(const std::string& text, size_t maxBytes);
