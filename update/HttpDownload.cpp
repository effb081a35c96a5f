/*
 * Fetches small texts over HTTP with libcurl and hands them back as strings. The three fetch
 * functions go through Get, which runs one blocking transfer and returns a Response; they differ
 * in what they accept as success and in how they turn the body into text. During the transfer
 * libcurl calls back into AppendHeader and AppendBody, which fill the Response, and into
 * CheckTransfer, which can end it early. A failed transfer leaves completed at false, and each
 * fetch function turns that into its own failure value.
 */
#include "update/HttpDownload.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <curl/curl.h>
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// Runs the global set-up once however many threads fetch first; later callers wait until it is
// done. It has to come before other libcurl calls.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one GET leaves behind. completed speaks of the transfer and status of the answer: a 404
// with a full body is completed too, so callers test both.
struct Response {
    long status = 0;
    std::string headers;
    std::string body;
    bool completed = false;
    size_t maxBytes = kMaxTextBytes;
    // Counted apart from body.size(), because the body stays empty when the bytes go to saveTo.
    size_t received = 0;
    // Borrowed: whoever opened the file closes it.
    FILE* saveTo = nullptr;
};

// Keeps or saves the body up to the cap; past it the transfer is refused.
size_t AppendBody(char* data, size_t size, size_t count, void* user)
{
    auto* response = static_cast<Response*>(user);
    const size_t bytes = size * count;
    // A return value below the size of the block makes libcurl abort the transfer. With a cap of
    // 1048576 and 1040000 bytes received, a block of 16384 would reach 1056384 and is refused
    // whole. This also bounds answers that announce no length.
    if (response->received + bytes > response->maxBytes) {
        return 0;
    }
    response->received += bytes;
    if (response->saveTo != nullptr) {
        // A short write, on a full disk for instance, returns fewer bytes than were given and so
        // ends the transfer as well.
        return std::fwrite(data, 1, bytes, response->saveTo);
    }
    response->body.append(data, bytes);
    return bytes;
}

// Gets one header line per call, the status line included, with its line end kept; HeaderValue
// relies on those line ends to split the text again.
size_t AppendHeader(char* data, size_t size, size_t count, void* user)
{
    auto* response = static_cast<Response*>(user);
    const std::string line(data, size * count);
    // After a redirect only the last answer's headers count.
    if (line.rfind("HTTP/", 0) == 0) {
        response->headers.clear();
    }
    response->headers += line;
    return size * count;
}

// Watches a transfer: gives up when the server has sent nothing for the
// receive time-out, or when the caller cancels. libcurl calls it at least
// about once a second, also while nothing arrives.
struct Watch {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::milliseconds silenceLimit{10000};
    curl_off_t received = 0;
    // Starts when the struct is made, so the wait for the first byte counts as silence too.
    std::chrono::steady_clock::time_point lastReceived = std::chrono::steady_clock::now();
};

// Any return value but 0 aborts the transfer. A server sending one byte every 9 seconds passes a
// 10 second limit here for ever; the total time-out set in Get is what stops it.
int CheckTransfer(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto* watch = static_cast<Watch*>(user);
    if (watch->cancel != nullptr && watch->cancel->load()) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Compared for any change, not for growth, so a count that starts over after a redirect is
    // taken as a sign of life.
    if (downloaded != watch->received) {
        watch->received = downloaded;
        watch->lastReceived = now;
    }
    return now - watch->lastReceived > watch->silenceLimit ? 1 : 0;
}

// The value of a header of the final answer, or nothing.
bool HeaderValue(const std::string& headers, const std::string& name, std::string& value)
{
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // Requiring the colon right after a name of equal length also guarantees that std::equal
        // below has enough characters to read in line.
        if (colon == std::string::npos || colon != name.size()) {
            continue;
        }
        // Header names ignore case, and HTTP/2 sends them in lower case: "content-length" must
        // match "Content-Length".
        if (!std::equal(name.begin(), name.end(), line.begin(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            continue;
        }
        value = line.substr(colon + 1);
        // A value of blanks only gives npos here, and erase then empties the whole string.
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
        return true;
    }
    return false;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One GET; the proxy settings of the environment apply (libcurl reads them).
Response Get(const std::string& url, const std::string& agent, const HttpOptions& options, bool noCache,
             FILE* saveTo = nullptr)
{
    InitCurlOnce();
    Response response;
    response.maxBytes = options.maxBytes;
    response.saveTo = saveTo;
    long timeoutMs = options.transferTimeoutMs;
    // A default time point means no deadline. Otherwise the shorter limit wins: 20000 ms allowed
    // with 4500 ms left gives 4500.
    if (options.deadline != std::chrono::steady_clock::time_point{}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.deadline -
                                                                                std::chrono::steady_clock::now());
        // libcurl takes a time-out of 0 as no limit at all, so a spent deadline must return before
        // it gets there.
        if (left.count() <= 0) {
            return response;  // the check's time is up
        }
        timeoutMs = std::min<long>(timeoutMs, static_cast<long>(left.count()));
    }
    EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return response;
    }
    HeaderList headers(nullptr, &curl_slist_free_all);
    curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
    if (noCache) {
        list = curl_slist_append(list, "Cache-Control: no-cache");
        list = curl_slist_append(list, "Pragma: no-cache");
    }
    // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
    headers.reset(list);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only web addresses: the descriptor's addresses come from the network.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a protocol list of their own, so a web address cannot lead on to another
    // kind, such as a local file.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (!agent.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(options.connectTimeoutMs, timeoutMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    // An announced length past the cap fails before a byte of the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // curl's own low-speed check averages over seconds; the receive time-out
    // is kept by watching for silence instead.
    Watch watch;
    watch.cancel = options.cancel;
    watch.silenceLimit = std::chrono::milliseconds(options.receiveTimeoutMs);
    // The progress callback is off by default; without this line neither cancelling nor the
    // silence limit would work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CheckTransfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &AppendHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    response.completed = curl_easy_perform(handle) == CURLE_OK;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Splits an address as the old URL splitter did: scheme, host, port (the
// scheme's default when none is given); false for text that is no address.
bool SplitAddress(const std::string& address, std::string& normalised, long& port)
{
    // Without flags the parser refuses an address that has no scheme, which is what sends
    // FetchTextDirect to its second try.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0') {
        curl_free(host);
        return false;
    }
    curl_free(host);
    char* portText = nullptr;
    // With this flag a missing port becomes the scheme's default: 80 for http, 443 for https,
    // while an explicit 8080 stays 8080.
    if (curl_url_get(url.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        return false;
    }
    port = std::strtol(portText, nullptr, 10);
    curl_free(portText);
    char* full = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) {
        return false;
    }
    normalised = full;
    curl_free(full);
    return true;
}

}  // namespace

int32_t FetchTextDirect(std::string& result, const std::string& address, const HttpOptions& options)
{
    result.clear();
    // Get does this as well, but SplitAddress uses libcurl before Get runs.
    InitCurlOnce();
    std::string url;
    long port = 0;
    // The second call runs only when the first refuses the address; url and port then come from
    // the prefixed form.
    if (!SplitAddress(address, url, port) && !SplitAddress("http://" + address, url, port)) {
        return kFetchFailed;
    }
    if (port == 443) {
        return kFetchInvalidArgument;
    }
    const Response response = Get(url, "", options, true);
    if (!response.completed) {
        return kFetchFailed;
    }
    if (response.status == 401 || response.status == 407) {
        // The body has been read and dropped; there are no credentials to
        // offer, so the caller moves on to the next method.
        return kFetchFailed;
    }
    if (response.status != 200) {
        return kFetchFailed;
    }
    std::string lengthText;
    // An answer without this header, a chunked one for instance, is a success with an empty
    // result, so callers have to test the text as well as the status.
    if (!HeaderValue(response.headers, "Content-Length", lengthText)) {
        return kFetchOk;
    }
    const long length = std::atol(lengthText.c_str());
    if (length <= 0) {
        return kFetchOk;
    }
    // substr stops at the end of the body, so a length larger than what is held does no harm.
    result = response.body.substr(0, static_cast<size_t>(length));
    result = result.substr(0, std::strlen(result.c_str()));  // the text ends at a NUL byte
    return kFetchOk;
}

int32_t FetchTextLines(const std::string& address, std::string& result, const HttpOptions& options)
{
    result.clear();
    const Response response = Get(address, MakeAgentName(), options, false);
    if (!response.completed || response.status < 200 || response.status > 299) {
        return kFetchFailed;
    }
    // getline removes the line feed and the loop puts one back, so a last line without one gains
    // it: "a\r\nb" becomes "a\nb\n".
    std::istringstream body(response.body);
    std::string line;
    while (std::getline(body, line)) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        result += line;
        result += '\n';
    }
    std::string contentType;
    HeaderValue(response.headers, "Content-Type", contentType);
    if (contentType.find("utf-8") != std::string::npos) {
        result = Utf8ToAnsi(result.c_str());
    }
    return kFetchOk;
}

bool FetchTextCached(const std::string& address, std::string& result, const HttpOptions& options)
{
    result.clear();
    const QString cacheDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                                 .filePath(QStringLiteral("lumvex"));
    QDir().mkpath(cacheDir);
    QTemporaryFile file(QDir(cacheDir).filePath(QStringLiteral("download-XXXXXX")));
    if (!file.open()) {
        return false;
    }
    const std::string path = file.fileName().toStdString();
    // libcurl's data goes through a second, stdio handle on the same path; QTemporaryFile keeps
    // owning the name and removes the file.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const Response response = Get(address, "", options, false, out);
    // Must come before the file is read back: closing flushes stdio's buffer, without which the
    // end of the text could be missing.
    std::fclose(out);
    if (!response.completed || response.status < 200 || response.status > 299) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    result = text.str();
    result = result.substr(0, std::strlen(result.c_str()));
    return true;  // the temporary file is deleted as it goes out of scope
}

// Both ends are included and may come in either order: (9, 0) gives low 0, high 9 and rand() % 10.
// The span high - low + 1 must fit an int.
int RandomInRange(int a, int b)
{
    const int low = std::min(a, b);
    const int high = std::max(a, b);
    return low + std::rand() % (high - low + 1);
}

// Gives "0." and ten random digits, such as "0.4071935528".
std::string MakeAgentName()
{
    std::string agent = "0.";
    for (int digit = 0; digit < 10; ++digit) {
        agent += std::to_string(RandomInRange(9, 0));
    }
    return agent;
}

std::string Utf8ToAnsi(const char* text)
{
    if (text == nullptr) {
        return {};
    }
    // Follows the locale the program has set; in the plain "C" locale this is ASCII, and other
    // characters all end as '?'.
    const char* codeset = nl_langinfo(CODESET);
    iconv_t converter = iconv_open(codeset, "UTF-8");
    // No converter for this encoding: the text goes back unconverted.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return text;
    }
    std::string input(text);
    std::string output;
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
        // Appended before the error test, because a failing call may already have converted the
        // characters ahead of the bad one.
        output.append(buffer, sizeof(buffer) - outLeft);
        if (converted == static_cast<size_t>(-1)) {
            // Only the 256-byte buffer was full; in and inLeft already point at the rest, so the
            // next round goes on from there.
            if (errno == E2BIG) {
                continue;
            }
            // A character the encoding lacks, or a broken sequence: one '?',
            // then skip the whole UTF-8 character.
            output += '?';
            // At least one byte is skipped, so the loop ends. For C3 A9 this passes C3, and the
            // inner loop passes A9, since A9 & C0 is 80, the mark of a continuation byte.
            ++in;
            --inLeft;
            while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
        }
    }
    iconv_close(converter);
    return output;
}
