/*
 * Finds the program's folder through Linux's /proc link, falling back to "./" when that fails.
 */
#include "settings/ExeDir.h"

#include <unistd.h>

#include <climits>

std::string GetExeDir()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return "./";
    }
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}
