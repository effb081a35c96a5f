// Opening a day of recordings: 16 cameras x 24 one-hour 1080p files in the
// layout the writer gives files that size (OpenDML: a first RIFF part of
// about 1 GiB, then "AVIX" parts, each with its index, a super index and the
// total in the header), with an event file each that holds a time map line
// every second and an event every three minutes. The recordings are one
// sparse model linked under every name (their headers are what is read; a
// copy of gigabytes each would fill the disk); the event files are each their own.
#include "bench/ReviewBench.h"

#include "record/AviReader.h"
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "review/RecordingDecoder.h"
#include "review/ReviewModel.h"
#include "tests/SparseAvi.h"

#include <QDir>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kCameras = 16;
constexpr int kHours = 24;
constexpr int kRate = 8;
constexpr size_t kFrameBytes = 160 * 1024;  // a 1080p MPEG-4 frame at our quantiser, about

}  // namespace

namespace {

double MsSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The review's player: opening a recording of a gigabyte still being written
// (its last part walked chunk by chunk, as the player does on its own
// thread), and decoding 1080p in order, the picture made for the screen or not.
int RunPlayer(const std::string& scratch)
{
    // 900 MiB: all of it in the first part, still open; past 1 GiB: that part
    // closed with its index, the next one open.
    for (const int frames : {3600, 4200}) {
        const std::string growing = scratch + "/review-growing.avi";
        if (!SparseAvi::Write(growing, frames, kRate, 256 * 1024, false, 1920, 1080, frames)) {
            std::fprintf(stderr, "cannot write the growing recording\n");
            return 1;
        }
        const AviReader::Summary layout = AviReader::Summarize(growing, false);
        double open = 1e9;
        double reread = 1e9;
        for (int round = 0; round < 3; ++round) {
            RecordingDecoder decoder;
            auto begin = std::chrono::steady_clock::now();
            if (!decoder.Open(growing) || decoder.FrameCount() != frames) {
                std::fprintf(stderr, "cannot open the growing recording: %s\n", decoder.Error().c_str());
                return 1;
            }
            open = std::min(open, MsSince(begin));
            begin = std::chrono::steady_clock::now();
            decoder.Reread();
            reread = std::min(reread, MsSince(begin));
        }
        std::remove(growing.c_str());
        std::printf("review player: opening a recording still being written (%.2f GiB, %d RIFF part(s), %d frames, "
                    "its last part without an index): %.1f ms, reading it again at its end %.1f ms (best of 3)\n",
                    static_cast<double>(layout.fileBytes) / (1024.0 * 1024 * 1024), layout.parts, frames, open, reread);
    }

    const std::string hd = scratch + "/review-1080p.avi";
    constexpr int kFrames = 120;
    {
        RecordingWriter writer;
        if (writer.Open(hd, "XVID", 15, 1920, 1080) != RecordingWriter::OpenResult::Opened) {
            std::fprintf(stderr, "cannot write the 1080p recording\n");
            return 1;
        }
        for (int frame = 0; frame < kFrames; ++frame) {
            writer.Write(NumberedFrame(frame, 1920, 1080));
        }
        writer.Close();
    }
    for (const bool picture : {false, true}) {
        RecordingDecoder decoder;
        if (!decoder.Open(hd)) {
            std::fprintf(stderr, "cannot open the 1080p recording: %s\n", decoder.Error().c_str());
            return 1;
        }
        cv::Mat bgr;
        const auto begin = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFrames; ++frame) {
            if (!decoder.Decode(frame) || (picture && !decoder.Picture(bgr))) {
                std::fprintf(stderr, "frame %d of the 1080p recording did not decode\n", frame);
                return 1;
            }
        }
        const double perFrame = MsSince(begin) / kFrames;
        std::printf("review player: 1080p MPEG-4 (numbered test pictures) %s: %.2f ms a frame, %.0f frames a second (a 15 fps camera at up to %.0fx)\n",
                    picture ? "decoded and made a BGR picture" : "decoded", perFrame, 1000.0 / perFrame,
                    1000.0 / perFrame / 15);
    }
    std::remove(hd.c_str());
    return 0;
}

}  // namespace

int RunReview(const std::string& scratch)
{
    const std::string day = "2016-05-01";
    const std::string root = scratch + "/review/";
    const std::string folder = root + day + "/";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string model = scratch + "/review-model.avi";
    const int frames = kRate * 3600;
    if (!SparseAvi::Write(model, frames, kRate, kFrameBytes, true, 1920, 1080, frames)) {
        std::fprintf(stderr, "cannot write the model recording\n");
        return 1;
    }
    AviReader::Summary layout = AviReader::Summarize(model);
    for (int camera = 1; camera <= kCameras; ++camera) {
        for (int hour = 0; hour < kHours; ++hour) {
            char name[64];
            std::snprintf(name, sizeof name, "%02d：00：00 #%d.avi", hour, camera);
            const std::string path = folder + name;
            // Every file has the same layout: one model, linked under each name.
            if (::link(model.c_str(), path.c_str()) != 0) {
                std::fprintf(stderr, "cannot link the model recording as %s: %s\n", path.c_str(), std::strerror(errno));
                return 1;
            }
            EventFile events;
            events.Open(path, camera, kRate);
            const int64_t start = DayBounds(day)->first + hour * 3600000LL;
            for (int64_t frame = 0; frame < frames; frame += kRate) {
                if (frame % 1440 == 80) {
                    events.Began(EventKind::Motion, start + frame * 125);
                }
                if (frame % 1440 == 400) {
                    events.Measure(EventKind::Motion, 3.5);
                    events.Ended(EventKind::Motion, start + frame * 125);
                }
                events.FrameWritten(frame, start + frame * 125);
            }
            events.FrameWritten(frames - 1, start + (frames - 1) * 125);
            events.Close();
        }
    }
    std::remove(model.c_str());
    double first = 0;
    double best = 1e9;
    size_t spans = 0;
    for (int round = 0; round < 3; ++round) {
        // The first round reads what the page cache does not hold yet.
        const auto begin = std::chrono::steady_clock::now();
        RecordingStore store(root);
        const DayTimeline timeline = LoadDay(store, day);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        first = round == 0 ? ms : first;
        best = std::min(best, ms);
        spans = 0;
        for (const CameraDay& camera : timeline.cameras) {
            spans += camera.spans.size();
        }
    }
    std::printf("opening a day of %d cameras x %d one-hour 1080p recordings (%zu spans; each file %.1f GiB in %d RIFF "
                "parts, %d frames; event files with 3600 time entries each): %.0f ms (best of 3), %.0f ms the first time\n",
                kCameras, kHours, spans, static_cast<double>(layout.fileBytes) / (1024.0 * 1024 * 1024), layout.parts,
                frames, best, first);
    return RunPlayer(scratch);
}
