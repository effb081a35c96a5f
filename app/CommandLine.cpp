/*
 * Turns the argument list into a CommandLine value and checks export arguments before anything
 * acts on them. ParseCommandLine looks at the first argument and hands both export forms to
 * ParseExport, which takes out --folder and then checks the count, the camera number and the times
 * in that order, so the first fault found is the one reported. A fault travels as Mode::Invalid
 * with a text for the user; nothing is printed here.
 */
#include "app/CommandLine.h"

#include "settings/Translate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>

// The sizes are compared first, so std::equal cannot run past the end of b. The lambda takes
// unsigned char because std::tolower is undefined for the negative values a plain char may hold.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<int64_t> ParseLocalMoment(const std::string& text)
{
    // YYYY-MM-DD HH:MM:SS[.mmm], every field in its place.
    static constexpr const char* kShape = "dddd-dd-dd dd:dd:dd";
    const size_t shape = std::strlen(kShape);
    // Either 19 characters, or 23 with a dot and three digits: a fraction of one or two digits is
    // refused.
    if (text.size() != shape && text.size() != shape + 4) {
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Beyond kShape, index 19 must be a dot and indexes 20 to 22 must be digits.
        const char wanted = i < shape ? kShape[i] : (i == shape ? '.' : 'd');
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (wanted == 'd' ? !digit : text[i] != wanted) {
            return std::nullopt;
        }
    }
    // Every position read through this was checked to be a digit above, so the from_chars result
    // needs no test.
    const auto number = [&text](size_t at, size_t count) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + count, value);
        return value;
    };
    std::tm local{};
    local.tm_year = number(0, 4) - 1900;
    local.tm_mon = number(5, 2) - 1;
    local.tm_mday = number(8, 2);
    local.tm_hour = number(11, 2);
    local.tm_min = number(14, 2);
    local.tm_sec = number(17, 2);
    // Lets mktime work out whether daylight saving time applies at that moment.
    local.tm_isdst = -1;
    if (local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 60 || local.tm_year < 70) {
        return std::nullopt;
    }
    const int day = local.tm_mday;
    const std::time_t seconds = std::mktime(&local);
    // mktime rolls a day the month lacks into the next month: 2023-02-30 comes back as 2 March,
    // and the changed day gives it away.
    if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) {
        return std::nullopt;
    }
    // A text ending in .250 adds 250 to the whole seconds; one without a fraction adds 0.
    return static_cast<int64_t>(seconds) * 1000 + (text.size() > shape ? number(shape + 1, 3) : 0);
}

namespace {

// The whole text must be the number: "12a", an empty text and "+3" are refused, as are 0 and
// 10000.
std::optional<int> CameraNumber(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 9999) {
        return std::nullopt;
    }
    return value;
}

// --export-picture N MOMENT FILE, --export N FROM TO FILE, with --folder DIR anywhere.
CommandLine ParseExport(std::vector<std::string> arguments)
{
    CommandLine result;
    // erase returns the element after the removed pair, so the iterator moves on only in the other
    // branch. When --folder is given twice, the last one wins.
    for (auto it = arguments.begin(); it != arguments.end();) {
        if (*it == "--folder") {
            if (it + 1 == arguments.end()) {
                result.mode = CommandLine::Mode::Invalid;
                result.error = TrText("CommandLine", "--folder 后面要写录像文件夹");
                return result;
            }
            result.folder = *(it + 1);
            it = arguments.erase(it, it + 2);
        } else {
            ++it;
        }
    }
    // The caller has checked that the first argument is an export option, so the erasures above
    // leave it at index 0.
    const bool picture = arguments[0] == "--export-picture";
    const size_t wanted = picture ? 4 : 5;
    // Stays Invalid until every check has passed, so the early returns below only have to fill in
    // the error.
    result.mode = CommandLine::Mode::Invalid;
    if (arguments.size() != wanted) {
        result.error =
            picture ? TrText("CommandLine", "用法：lumvex --export-picture 摄像头号 \"YYYY-MM-DD HH:MM:SS[.mmm]\" 文件.jpg")
                    : TrText("CommandLine",
                             "用法：lumvex --export 摄像头号 \"开始时间\" \"结束时间\" 文件.avi（时间格式 YYYY-MM-DD HH:MM:SS[.mmm]）");
        return result;
    }
    const auto camera = CameraNumber(arguments[1]);
    if (!camera) {
        result.error = FillArgs(TrText("CommandLine", "摄像头号应为 1 以上的整数：%1"), arguments[1]);
        return result;
    }
    const auto from = ParseLocalMoment(arguments[2]);
    // A picture has one moment, which serves as both ends of the span and so passes the order
    // check below.
    const auto to = picture ? from : ParseLocalMoment(arguments[3]);
    if (!from || !to) {
        // A good start means the end is at fault. For a picture both values are the same, so a
        // failure names arguments[2].
        result.error = FillArgs(TrText("CommandLine", "时间应写成 YYYY-MM-DD HH:MM:SS 或 YYYY-MM-DD HH:MM:SS.mmm：%1"),
                                (from ? arguments[3] : arguments[2]));
        return result;
    }
    // Equal times pass; only an end before the start is refused.
    if (*to < *from) {
        result.error = TrText("CommandLine", "结束时间早于开始时间");
        return result;
    }
    result.mode = picture ? CommandLine::Mode::ExportPicture : CommandLine::Mode::ExportSpan;
    result.camera = *camera;
    result.fromMs = *from;
    result.toMs = *to;
    result.output = arguments.back();
    return result;
}

}  // namespace

// The first argument alone selects the mode, so "/auto" after "task" has no effect here.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine result;
    if (arguments.empty()) {
        return result;
    }
    const std::string& first = arguments[0];
    if (first == "--export-picture" || first == "--export") {
        return ParseExport(arguments);
    }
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
        // "delete" without a path does not get here: it fails the size test and ends as a plain
        // start.
        result.deletePath = arguments[1];
    } else if (EqualsIgnoringCase(first, "/auto")) {
        result.mode = CommandLine::Mode::Auto;
    }
    // "task" and anything else: a plain start; the camera selection reads "task" itself.
    return result;
}

std::string UsageText()
{
    return TrText("CommandLine",
                  "用法: lumvex [选项]\n"
                  "  /auto            随系统启动：设置了\"自动开始监控录像\"时不询问摄像头，直接开始录像\n"
                  "  task             摄像头选择框打开后立即确认全部摄像头\n"
                  "  delete <文件>    在后台删除该文件（文件被占用时每秒重试）\n"
                  "  --headless       不显示窗口，在后台录制全部摄像头（适合作为系统服务运行）\n"
                  "  --list-cameras   列出所有摄像头和视频源后退出\n"
                  "  --export-picture N \"YYYY-MM-DD HH:MM:SS[.mmm]\" 文件.jpg\n"
                  "                   把摄像头N在该时刻的画面保存为JPEG文件（该时刻或之前的最后一帧）\n"
                  "  --export N \"开始时间\" \"结束时间\" 文件.avi\n"
                  "                   把摄像头N这段时间的录像另存为AVI文件（不重新编码，可跨文件、跨午夜）\n"
                  "  --folder 文件夹   导出时读取这个录像文件夹（默认：设置中的录像文件夹）\n"
                  "  --version        显示版本后退出\n"
                  "  --help           显示本帮助后退出\n");
}
