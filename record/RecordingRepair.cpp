#include "record/RecordingRepair.h"

#include "record/RecordingNames.h"
#include "record/DiskSync.h"
#include "record/RecordingWriter.h"

#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
}

Q_LOGGING_CATEGORY(lcRepair, "lumvex.record.repair")

namespace {

std::string RepairName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Hidden and not named like a recording: recycling and repair pass it by.
    return folder + "." + name + ".repair";
}

bool IsRepairLeftover(const std::string& name)
{
    const std::string suffix = ".repair";
    return name.size() > suffix.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           IsRecordingFileName(name.substr(1, name.size() - suffix.size() - 1));
}

struct Interrupt {
    std::stop_token stop;
};

int Interrupted(void* opaque)
{
    return static_cast<Interrupt*>(opaque)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

RepairOutcome RepairRecording(const std::string& path, std::stop_token stop)
{
    QuietLibav();
    RepairOutcome outcome;
    struct stat original {};
    if (::stat(path.c_str(), &original) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    const std::string temporary = RepairName(path);
    ::unlink(temporary.c_str());

    Interrupt interrupt{stop};
    AVFormatContext* input = avformat_alloc_context();
    if (input == nullptr) {
        outcome.error = "out of memory";
        return outcome;
    }
    input->interrupt_callback = {&Interrupted, &interrupt};
    if (avformat_open_input(&input, ("file:" + path).c_str(), nullptr, nullptr) < 0) {
        outcome.error = "not readable as AVI";
        return outcome;
    }
    int video = -1;
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        if (input->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video = static_cast<int>(index);
            break;
        }
    }
    AVFormatContext* output = nullptr;
    bool written = false;
    if (video < 0) {
        outcome.error = "no video stream";
    } else if (avformat_alloc_output_context2(&output, nullptr, "avi", nullptr) < 0 || output == nullptr) {
        outcome.error = "out of memory";
    } else {
        const AVStream* source = input->streams[video];
        AVStream* target = avformat_new_stream(output, nullptr);
        const AVIOInterruptCB callback{&Interrupted, &interrupt};
        if (target == nullptr || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) {
            outcome.error = "out of memory";
        } else if (avio_open2(&output->pb, ("file:" + temporary).c_str(), AVIO_FLAG_WRITE, &callback, nullptr) < 0) {
            outcome.error = std::string("cannot create ") + temporary;
        } else {
            target->time_base = source->time_base;
            target->avg_frame_rate = source->avg_frame_rate;
            target->r_frame_rate = source->r_frame_rate;
            written = avformat_write_header(output, nullptr) >= 0;
            AVPacket* packet = av_packet_alloc();
            int64_t lastDts = AV_NOPTS_VALUE;
            while (written && packet != nullptr && av_read_frame(input, packet) >= 0) {
                // The frame that was being written when the process died is cut short.
                const bool usable = packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_CORRUPT) &&
                                    packet->size > 0 && (lastDts == AV_NOPTS_VALUE || packet->dts > lastDts);
                if (usable) {
                    lastDts = packet->dts;
                    packet->stream_index = 0;
                    packet->pos = -1;
                    av_packet_rescale_ts(packet, source->time_base, target->time_base);
                    written = av_write_frame(output, packet) >= 0;
                    outcome.frames += written ? 1 : 0;
                }
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            written = written && !stop.stop_requested() && av_write_trailer(output) >= 0;
            avio_closep(&output->pb);
            if (!written && outcome.error.empty()) {
                outcome.error = stop.stop_requested() ? "stopped" : "the copy could not be written";
            }
        }
    }
    avformat_free_context(output);
    avformat_close_input(&input);

    if (written) {
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        written = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) {
            // The repaired file keeps the time it was last recorded into.
            const timespec times[2] = {original.st_atim, original.st_mtim};
            ::futimens(fd, times);
            ::close(fd);
        }
        if (!written) {
            outcome.error = "the copy could not be synced";
        }
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        SyncFolderOf(path);
        outcome.repaired = true;
        return outcome;
    }
    if (written) {
        outcome.error = std::string("cannot replace the file: ") + std::strerror(errno);
    }
    ::unlink(temporary.c_str());
    return outcome;
}

std::vector<std::string> FindUnfinishedRecordings(const std::string& recordFolder,
                                                  std::chrono::system_clock::time_point before)
{
    std::vector<std::string> found;
    if (recordFolder.empty()) {
        return found;
    }
    const std::string root = recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    for (const std::string& day : SortedEntries(root, true)) {
        if (!IsDayFolderName(day)) {
            continue;
        }
        const std::string folder = root + day + '/';
        for (const std::string& name : SortedEntries(folder, false)) {
            const std::string path = folder + name;
            if (IsRepairLeftover(name)) {
                // A repair that was cut off itself: the original is still there.
                ::unlink(path.c_str());
                continue;
            }
            struct stat info {};
            if (!IsRecordingFileName(name) || ::stat(path.c_str(), &info) != 0) {
                continue;
            }
            const auto changed = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            if (changed < limit && InspectRecording(path) == AviCondition::Unfinished) {
                found.push_back(path);
            }
        }
    }
    return found;
}

RecordingRepairer::RecordingRepairer(std::string recordFolder, std::function<void(const std::string&)> report)
    : m_recordFolder(std::move(recordFolder)),
      m_before(std::chrono::system_clock::now()),
      m_report(std::move(report)),
      m_thread([this](std::stop_token stop) { Run(stop); })
{
}

RecordingRepairer::~RecordingRepairer()
{
    m_thread.request_stop();
}

void RecordingRepairer::Run(std::stop_token stop)
{
    const auto unfinished = FindUnfinishedRecordings(m_recordFolder, m_before);
    int repaired = 0;
    int failed = 0;
    for (const std::string& path : unfinished) {
        if (stop.stop_requested()) {
            break;
        }
        const RepairOutcome outcome = RepairRecording(path, stop);
        if (outcome.repaired) {
            ++repaired;
            qCInfo(lcRepair, "repaired %s: %lld frame(s) kept", path.c_str(), static_cast<long long>(outcome.frames));
        } else if (!stop.stop_requested()) {
            ++failed;
            qCWarning(lcRepair, "cannot repair %s: %s", path.c_str(), outcome.error.c_str());
        }
    }
    if ((repaired > 0 || failed > 0) && m_report) {
        std::string summary = "已修复" + std::to_string(repaired) + "个上次未正常结束的录像文件";
        if (failed > 0) {
            summary += "，" + std::to_string(failed) + "个无法修复（详见日志）";
        }
        m_report(summary);
    }
    m_finished = true;
}
