#include "app/StoreCommands.h"

#include "record/FileOutput.h"
#include "record/RecordFolder.h"
#include "record/RecordingStore.h"
#include "record/Ticks.h"
#include "review/SpanExport.h"
#include "settings/AppSettings.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Moment(int64_t wallMs)
{
    return LocalTimeText(wallMs, "%Y-%m-%d %H:%M:%S", true);
}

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
        std::fprintf(stderr, "%s\n", picture.error.c_str());
        return 1;
    }
    std::vector<uint8_t> jpeg;
    try {
        if (!cv::imencode(".jpg", picture.bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95})) {
            std::fputs("画面无法编码为JPEG\n", stderr);
            return 1;
        }
    } catch (const cv::Exception& error) {
        std::fprintf(stderr, "画面无法编码为JPEG：%s\n", error.what());
        return 1;
    }
    const int error = WriteNewFile(commandLine.output, jpeg.data(), jpeg.size());
    if (error != 0) {
        std::fprintf(stderr, "不能写入%s：%s\n", commandLine.output.c_str(),
                     error == EEXIST ? "文件已存在" : std::strerror(error));
        return 1;
    }
    std::printf("%s\t摄像头%d\t%s\t%s\t第%lld帧\n", commandLine.output.c_str(), commandLine.camera,
                Moment(picture.wallMs).c_str(), picture.path.c_str(), static_cast<long long>(picture.frame));
    return 0;
}

int ExportSpan(RecordingStore& store, const CommandLine& commandLine)
{
    const ExportResult result =
        ExportWallSpan(store, commandLine.camera, commandLine.fromMs, commandLine.toMs, commandLine.output);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    std::printf("%s\t摄像头%d\t%s\t%s\t%lld帧\t每秒%.3f帧\n", commandLine.output.c_str(), commandLine.camera,
                Moment(result.startMs).c_str(), Moment(result.endMs).c_str(), static_cast<long long>(result.frames),
                result.framesPerSecond);
    if (result.startMs < commandLine.fromMs) {
        std::fprintf(stderr, "不重新编码时只能从关键帧开始，所以从%s开始\n", Moment(result.startMs).c_str());
    }
    if (result.cutShort) {
        std::fputs("之后的录像画面大小或编码不同，不能接在同一个文件里，导出到此为止\n", stderr);
    }
    return 0;
}

}  // namespace

int RunStoreCommand(const CommandLine& commandLine)
{
    if (commandLine.mode == CommandLine::Mode::Invalid) {
        std::fprintf(stderr, "%s\n", commandLine.error.c_str());
        return 2;
    }
    const std::string folder = RecordFolder(commandLine);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "录像文件夹不存在：%s\n", folder.c_str());
        return 1;
    }
    RecordingStore store(folder);
    return commandLine.mode == CommandLine::Mode::ExportPicture ? ExportPicture(store, commandLine)
                                                                : ExportSpan(store, commandLine);
}
