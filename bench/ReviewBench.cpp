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
    return 0;
}
