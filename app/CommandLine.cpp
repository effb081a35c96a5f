/*
 * Turns the argument list into a mode and, for a deletion, a path. The first argument alone picks
 * the mode, and one that is not recognised leaves Mode::Plain. Options with dashes must match
 * exactly, while "delete" and "/auto" match in upper or lower case.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    // The size test comes first because this form of std::equal reads b as far as a goes. unsigned
    // char keeps bytes of 128 and above valid for tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine result;
    if (arguments.empty()) {
        return result;
    }
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h") {
        result.mode = CommandLine::Mode::Help;
    } else if (first == "--version") {
        result.mode = CommandLine::Mode::Version;
    } else if (first == "--list-cameras") {
        result.mode = CommandLine::Mode::ListCameras;
    } else if (first == "--headless") {
        result.mode = CommandLine::Mode::Headless;
    } else if (arguments.size() >= 2 && EqualsIgnoringCase(first, "delete")) {
        // Everything after the path is ignored, "/auto" included.
        result.mode = CommandLine::Mode::Delete;
        // "DELETE old.avi" gives the path "old.avi"; "delete" alone fails the size test above and
        // stays a plain start.
        result.deletePath = arguments[1];
    } else if (EqualsIgnoringCase(first, "/auto")) {
        result.mode = CommandLine::Mode::Auto;
    }
    // "task" and anything else: a plain start; the camera selection reads "task" itself.
    return result;
}

std::string UsageText()
{
    return "用法: lumvex [选项]\n"
           "  /auto            随系统启动：设置了\"自动开始监控录像\"时不询问摄像头，直接开始录像\n"
           "  task             摄像头选择框打开后立即确认全部摄像头\n"
           "  delete <文件>    在后台删除该文件（文件被占用时每秒重试）\n"
           "  --headless       不显示窗口，在后台录制全部摄像头（适合作为系统服务运行）\n"
           "  --list-cameras   列出所有摄像头和视频源后退出\n"
           "  --version        显示版本后退出\n"
           "  --help           显示本帮助后退出\n";
}
