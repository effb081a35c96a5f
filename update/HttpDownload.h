#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Status values in the old HRESULT style: 0 success, negative failure.
inline constexpr int32_t kFetchOk = 0;
inline constexpr int32_t kFetchFailed = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kFetchInvalidArgument = static_cast<int32_t>(0x80070057u);

// No real descriptor comes near this; a body that passes it is no descriptor.
inline constexpr size_t kMaxTextBytes = 1 << 20;

struct HttpOptions {
    // How long the server may send nothing before the download gives up.
    long receiveTimeoutMs = 10000;
    long connectTimeoutMs = 15000;
    // How long one download may take in all, however the server dribbles.
    long transferTimeoutMs = 20000;
    // When the whole update check must be over; none when left at its default.
    std::chrono::steady_clock::time_point deadline{};
    // A longer body fails the download; memory stays bounded whatever is sent.
    size_t maxBytes = kMaxTextBytes;
    // Set from another thread to abandon the download (the program is closing).
    const std::atomic<bool>* cancel = nullptr;
};

// A plain GET with no cached answer. An address without a scheme is tried
// again with "http://" in front; port 443 is refused at once (secure
// addresses are FetchTextLines' business). Only a 200 with a positive
// Content-Length gives text; 401 and 407 count as failures, so the caller
// moves on to the next method.
int32_t FetchTextDirect(std::string& result, const std::string& address, const HttpOptions& options = {});

// A GET with a random agent name; any 2xx succeeds. The body is read line by
// line: carriage returns dropped, a line feed after every line. A content
// type naming "utf-8" converts the text to the locale's encoding.
int32_t FetchTextLines(const std::string& address, std::string& result, const HttpOptions& options = {});

// Downloads into a temporary file under the user's cache folder, reads it and
// deletes it.
bool FetchTextCached(const std::string& address, std::string& result, const HttpOptions& options = {});

std::string MakeAgentName();
int RandomInRange(int a, int b);
// UTF-8 to the locale's encoding; characters it lacks become '?'.
std::string Utf8ToAnsi(const char* text);
