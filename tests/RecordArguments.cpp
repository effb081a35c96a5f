// A stand-in for a user's event program: appends its arguments, each ended
// by a NUL byte and the whole run by a newline, to the file named by
// LUMVEX_ARGUMENTS_FILE; waits LUMVEX_ARGUMENTS_SLEEP_MS first and exits with
// LUMVEX_ARGUMENTS_EXIT when they are set.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    if (const char* sleep = std::getenv("LUMVEX_ARGUMENTS_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
    }
    if (const char* path = std::getenv("LUMVEX_ARGUMENTS_FILE")) {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        for (int index = 1; index < argc; ++index) {
            out << argv[index] << '\0';
        }
        out << '\n';
    }
    const char* code = std::getenv("LUMVEX_ARGUMENTS_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
