/*
 * Carries out one export from the command line and turns its outcome into the exit code.
 * RunStoreCommand refuses invalid arguments before it touches the disk, then settles on the
 * folder, checks that it exists and opens the store for ExportPicture or ExportSpan. The result
 * line goes to stdout with tabs between its fields, errors and notices to stderr, so that a script
 * can read stdout alone.
 */
#include "app/StoreCommands.h"

#include "camera/JpegCodec.h"
#include "record/FileOutput.h"
#include "record/RecordFolder.h"
#include "record/RecordingStore.h"
#include "record/Ticks.h"
#include "review/SpanExport.h"
#include "settings/AppSettings.h"
#include "settings/Translate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Moment(int64_t wallMs)
{
    return LocalTimeText(wallMs, "%Y-%m-%d %H:%M:%S", true);
}

void PrintLine(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
}

// The result for --folder ends in a slash: "/rec" becomes "/rec/". The settings are loaded only
// when no folder was given.
std::string RecordFolder(const CommandLine& commandLine)
{
    if (!commandLine.folder.empty()) {
        return commandLine.folder.back() == '/' ? commandLine.folder : commandLine.folder + '/';
    }
    g_settings.Load();
    return RecordFolderFor(g_settings.ChosenRecordFolder(), g_settings.exeDir);
}

int ExportPicture(RecordingStore& store, const CommandLine& commandLine)
{
    const PictureResult picture = PictureAt(store, commandLine.camera, commandLine.fromMs);
    if (!picture.ok) {
        PrintLine(stderr, picture.error);
        return 1;
    }
    std::vector<uint8_t> jpeg;
    // The picture is encoded in memory first, so a failed encoding leaves no output file behind.
    if (!EncodeJpeg(picture.bgr, jpeg, 95)) {
        PrintLine(stderr, TrText("StoreCommands", "画面无法编码为JPEG"));
        return 1;
    }
    const int error = WriteNewFile(commandLine.output, jpeg.data(), jpeg.size());
    // A nonzero result is an errno value; EEXIST, for an output file that is already there, gets a
    // text of its own.
    if (error != 0) {
        PrintLine(stderr, FillArgs(TrText("StoreCommands", "不能写入%1：%2"), commandLine.output,
                                   error == EEXIST ? TrText("StoreCommands", "文件已存在") : std::strerror(error)));
        return 1;
    }
    PrintLine(stdout, FillArgs(TrText("StoreCommands", "%1\t摄像头%2\t%3\t%4\t第%5帧"), commandLine.output,
                               commandLine.camera, Moment(picture.wallMs), picture.path,
                               static_cast<long long>(picture.frame)));
    return 0;
}

int ExportSpan(RecordingStore& store, const CommandLine& commandLine)
{
    const ExportResult result =
        ExportWallSpan(store, commandLine.camera, commandLine.fromMs, commandLine.toMs, commandLine.output);
    if (!result.ok) {
        PrintLine(stderr, result.error);
        return 1;
    }
    PrintLine(stdout, FillArgs(TrText("StoreCommands", "%1\t摄像头%2\t%3\t%4\t%5帧\t每秒%6帧"), commandLine.output,
                               commandLine.camera, Moment(result.startMs), Moment(result.endMs),
                               static_cast<long long>(result.frames),
                               QString::number(result.framesPerSecond, 'f', 3)));
    // If 14:03:22 was asked for and the key frame before it lies at 14:03:20, the file starts at
    // 14:03:20 and the notice says so. This and the notice below still count as success.
    if (result.startMs < commandLine.fromMs) {
        PrintLine(stderr,
                  FillArgs(TrText("StoreCommands", "不重新编码时只能从关键帧开始，所以从%1开始"), Moment(result.startMs)));
    }
    if (result.cutShort) {
        PrintLine(stderr, TrText("StoreCommands", "之后的录像画面大小或编码不同，不能接在同一个文件里，导出到此为止"));
    }
    return 0;
}

}  // namespace

int RunStoreCommand(const CommandLine& commandLine)
{
    if (commandLine.mode == CommandLine::Mode::Invalid) {
        PrintLine(stderr, commandLine.error);
        return 2;
    }
    const std::string folder = RecordFolder(commandLine);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        PrintLine(stderr, FillArgs(TrText("StoreCommands", "录像文件夹不存在：%1"), folder));
        return 1;
    }
    RecordingStore store(folder);
    // Any mode other than ExportPicture is treated as a span, so the caller must pass only the
    // export modes or Invalid.
    return commandLine.mode == CommandLine::Mode::ExportPicture ? ExportPicture(store, commandLine)
                                                                : ExportSpan(store, commandLine);
}
