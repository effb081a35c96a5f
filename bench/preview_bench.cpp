// lumvex_bench --preview: what showing cameras costs per frame, as the window
// shows them: every cell of the grid fed by a camera's worker of its own at
// the camera's rate (15 fps, the cameras out of step with each other), for
// a few seconds. Two halves: on each worker's thread the reduction of the
// frame to its cell, the colour conversion and the hand-over (CPU time of
// that call); on the window's thread everything it does meanwhile, the copy
// out of the cells, the paint and Qt's flush to the screen, over the frames
// the workers handed over. Median of three runs of each grid.
#include "bench/BenchCommon.h"
#include "camera/CellCanvas.h"
#include "camera/PixelConverter.h"
#include "camera/PreviewScaler.h"
#include "engine/CCaptureChannel.h"
#include "engine/GridLayout.h"
#include "ui/PreviewCell.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Counts the window's repaints: one pass of Qt's paint and flush, however
// many cells it paints.
class RepaintCounter : public QObject {
public:
    int repaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            ++repaints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// One camera's worker: a frame every period from `phase` on, converted from
// the camera's buffer (not timed: the recorder does it anyway) and painted
// into its cell (timed).
class Camera {
public:
    Camera(const std::vector<std::vector<uint8_t>>& buffers, cv::Size frame, cv::Size cell,
           std::shared_ptr<CellCanvas> canvas, Clock::time_point start, Clock::duration period)
        : m_buffers(buffers), m_frame(frame), m_cell(cell), m_canvas(std::move(canvas)),
          m_thread([this, start, period] { Run(start, period); })
    {
    }
    ~Camera()
    {
        m_stop = true;
        m_thread.join();
    }
    // Frames painted and their cost so far, read while it runs.
    long long Frames() const { return m_frames.load(); }
    double SpentMs() const { return m_spentUs.load() / 1000.0; }

private:
    void Run(Clock::time_point start, Clock::duration period)
    {
        PixelConverter converter;
        PreviewScaler scaler;
        YuvFrame yuv;
        cv::Mat picture;
        for (long long next = 0; !m_stop; ++next) {
            std::this_thread::sleep_until(start + next * period);
            const std::vector<uint8_t>& buffer = m_buffers[static_cast<size_t>(next) % m_buffers.size()];
            converter.FromYuyv(buffer.data(), buffer.size(), m_frame.width, m_frame.height, m_frame.width * 2, yuv);
            const double started = ThreadCpuMs();
            if (scaler.Scale(yuv, m_cell.width, m_cell.height, picture)) {
                m_canvas->SwapPicture(picture);
            }
            m_spentUs += static_cast<long long>((ThreadCpuMs() - started) * 1000);
            ++m_frames;
        }
    }

    const std::vector<std::vector<uint8_t>>& m_buffers;
    cv::Size m_frame;
    cv::Size m_cell;
    std::shared_ptr<CellCanvas> m_canvas;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_frames{0};
    std::atomic<long long> m_spentUs{0};
    std::thread m_thread;
};

struct Figures {
    double workerMs = 0;
    double windowMs = 0;
    double repaintsPerFrame = 0;
};

constexpr int kRate = 15;
constexpr int kWarmupMs = 1000;
constexpr int kMeasuredMs = 4000;

Figures Measure(const std::vector<std::vector<uint8_t>>& buffers, cv::Size frame, int cols, cv::Size area)
{
    const int cellWidth = CellExtent(area.width, cols);
    const int cellHeight = CellExtent(area.height, cols);
    QWidget window;
    window.resize(area.width, area.height);
    RepaintCounter repaints;
    window.installEventFilter(&repaints);
    std::vector<std::shared_ptr<CellCanvas>> canvases;
    for (int index = 0; index < cols * cols; ++index) {
        auto canvas = std::make_shared<CellCanvas>("摄像头 #" + std::to_string(index + 1));
        auto* cell = new PreviewCell(canvas, &window);
        const CellRect rect = CellRectAt(index, cols, cellWidth, cellHeight);
        cell->setGeometry(rect.x, rect.y, rect.width, rect.height);
        canvas->SetRecording(true);
        canvases.push_back(canvas);
    }
    window.show();
    RunEventsFor(300);

    const auto period = std::chrono::microseconds(1000000 / kRate);
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    std::vector<std::unique_ptr<Camera>> cameras;
    for (size_t index = 0; index < canvases.size(); ++index) {
        // Cameras are not in step: each starts at its own point of the period.
        const auto phase = period * static_cast<long long>(index) / static_cast<long long>(canvases.size());
        cameras.push_back(std::make_unique<Camera>(buffers, frame, cv::Size(cellWidth, cellHeight), canvases[index],
                                                   start + phase, period));
    }
    const auto totals = [&] {
        std::pair<long long, double> sum{0, 0};
        for (const auto& camera : cameras) {
            sum.first += camera->Frames();
            sum.second += camera->SpentMs();
        }
        return sum;
    };
    RunEventsFor(kWarmupMs);
    const auto [framesBefore, workerBefore] = totals();
    const int repaintsBefore = repaints.repaints;
    const double windowBefore = ThreadCpuMs();
    RunEventsFor(kMeasuredMs);
    const double windowAfter = ThreadCpuMs();
    const int repaintsAfter = repaints.repaints;
    const auto [framesAfter, workerAfter] = totals();
    cameras.clear();
    Figures figures;
    const double frames = static_cast<double>(std::max(1LL, framesAfter - framesBefore));
    figures.workerMs = (workerAfter - workerBefore) / frames;
    figures.windowMs = (windowAfter - windowBefore) / frames;
    figures.repaintsPerFrame = (repaintsAfter - repaintsBefore) / frames;
    return figures;
}

}  // namespace

int RunPreview()
{
    ConfigureOpenCv();
    constexpr int kRuns = 3;
    std::printf("showing cameras in the window, ms per frame (%s): every cell fed by a camera's worker at %d fps, the "
                "cameras out of step, %d s measured after %d s; median of %d runs\n"
                "worker: the frame reduced to its cell, converted and handed over; window: its thread's CPU "
                "meanwhile (copy, paint, flush) over the frames handed over\n",
                qPrintable(QGuiApplication::platformName()), kRate, kMeasuredMs / 1000, kWarmupMs / 1000, kRuns);
    std::printf("%-10s %-9s %-13s %10s %10s %9s %6s %16s\n", "frame", "cell", "grid", "worker ms", "window ms",
                "total ms", "goal", "repaints/frame");
    const cv::Size frames[] = {{1280, 720}, {1920, 1080}};
    // The preview area of the window at its first size: one camera, the default four, a 4 x 4 wall.
    struct Grid {
        const char* name;
        int cols;
        double goalMs;
    };
    const Grid grids[] = {{"one camera", 1, 1.0}, {"default four", 2, 0.5}, {"4 x 4", 4, 0}};
    const cv::Size area(718, 418);
    for (const cv::Size& frameSize : frames) {
        const auto buffers = MakeInput("yuyv", MakeScene(frameSize.width, frameSize.height, 8)).buffers;
        for (const Grid& grid : grids) {
            std::vector<double> worker;
            std::vector<double> window;
            std::vector<double> repaints;
            for (int run = 0; run < kRuns; ++run) {
                const Figures figures = Measure(buffers, frameSize, grid.cols, area);
                worker.push_back(figures.workerMs);
                window.push_back(figures.windowMs);
                repaints.push_back(figures.repaintsPerFrame);
            }
            char goal[16] = "-";
            if (grid.goalMs > 0) {
                std::snprintf(goal, sizeof goal, "%.1f", grid.goalMs);
            }
            const double workerMs = Median(worker);
            const double windowMs = Median(window);
            std::printf("%-10s %-9s %-13s %10.2f %10.2f %9.2f %6s %16.2f\n", SizeText(frameSize).c_str(),
                        SizeText({CellExtent(area.width, grid.cols), CellExtent(area.height, grid.cols)}).c_str(),
                        grid.name, workerMs, windowMs, workerMs + windowMs, goal, Median(repaints));
            std::fflush(stdout);
        }
    }
    return 0;
}
