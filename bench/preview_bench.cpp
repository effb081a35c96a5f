// lumvex_bench --preview: what showing a camera costs per frame, both halves
// of it: on the camera's worker thread the reduction of the frame to its
// cell, the colour conversion and the hand-over; on the window's thread the
// copy out of the cell and the paint, with Qt's flush to the screen. Each
// half is CPU time of its own thread, the mean of a round of frames; the
// median of five rounds is printed.
#include "bench/BenchCommon.h"
#include "camera/CellCanvas.h"
#include "camera/PixelConverter.h"
#include "camera/PreviewScaler.h"
#include "engine/CCaptureChannel.h"
#include "engine/GridLayout.h"
#include "ui/PreviewCell.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A cell that says when it has been painted.
class WatchedCell : public PreviewCell {
public:
    using PreviewCell::PreviewCell;
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        PreviewCell::paintEvent(event);
        if (painted) {
            painted();
        }
    }
};

// The camera's worker, on a thread of its own: one frame per request.
class Worker {
public:
    explicit Worker(std::function<double()> frame) : m_frame(std::move(frame)), m_thread([this] { Run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Starts one frame; its cost comes with Take().
    void Next()
    {
        std::lock_guard lock(m_mutex);
        m_asked = true;
        m_wake.notify_all();
    }
    double Take()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_asked; });
        return m_spentMs;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_asked || m_stop; });
            if (m_stop) {
                return;
            }
            lock.unlock();
            const double spent = m_frame();
            lock.lock();
            m_spentMs = spent;
            m_asked = false;
            m_wake.notify_all();
        }
    }

    std::function<double()> m_frame;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_asked = false;
    bool m_stop = false;
    double m_spentMs = 0;
    std::thread m_thread;
};

double MedianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int RunPreview()
{
    ConfigureOpenCv();
    constexpr int kFrames = 60;
    constexpr int kRounds = 5;
    std::printf("showing one camera's frame in its cell, ms per frame (%s; median of %d rounds of %d frames):\n"
                "the worker scales and converts a frame just made from YUYV and hands it over, the window copies it "
                "out of the cell, paints it and flushes\n",
                qPrintable(QGuiApplication::platformName()), kRounds, kFrames);
    std::printf("%-10s %-9s %-13s %10s %10s %9s %6s\n", "frame", "cell", "grid", "worker ms", "window ms", "total ms",
                "goal");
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
        std::vector<std::vector<uint8_t>> buffers;
        for (const cv::Mat& picture : MakeScene(frameSize.width, frameSize.height, 8)) {
            buffers.push_back(ToYuyv(picture));
        }
        for (const Grid& grid : grids) {
            const int cellWidth = CellExtent(area.width, grid.cols);
            const int cellHeight = CellExtent(area.height, grid.cols);
            QWidget window;
            window.resize(area.width, area.height);
            std::vector<std::shared_ptr<CellCanvas>> canvases;
            WatchedCell* watched = nullptr;
            for (int index = 0; index < grid.cols * grid.cols; ++index) {
                auto canvas = std::make_shared<CellCanvas>("摄像头 #" + std::to_string(index + 1));
                auto* cell = new WatchedCell(canvas, &window);
                const CellRect rect = CellRectAt(index, grid.cols, cellWidth, cellHeight);
                cell->setGeometry(rect.x, rect.y, rect.width, rect.height);
                canvases.push_back(canvas);
                watched = watched != nullptr ? watched : cell;
            }
            window.show();
            RunEventsFor(300);

            // The recorder paints the frame it has just made from the camera's
            // buffer, so the frame is where the conversion left it.
            PixelConverter converter;
            PreviewScaler scaler;
            YuvFrame yuv;
            cv::Mat picture;
            int next = 0;
            Worker worker([&] {
                const std::vector<uint8_t>& buffer = buffers[static_cast<size_t>(next++) % buffers.size()];
                converter.FromYuyv(buffer.data(), buffer.size(), frameSize.width, frameSize.height, frameSize.width * 2,
                                   yuv);
                const double started = ThreadCpuMs();
                if (scaler.Scale(yuv, cellWidth, cellHeight, picture)) {
                    canvases[0]->SwapPicture(picture);
                }
                return ThreadCpuMs() - started;
            });
            std::vector<double> workerRounds;
            std::vector<double> windowRounds;
            for (int round = 0; round < kRounds; ++round) {
                double workerMs = 0;
                double windowMs = 0;
                for (int i = 0; i < kFrames; ++i) {
                    QEventLoop loop;
                    watched->painted = [&loop] { loop.quit(); };
                    // Should a paint never come, the round ends anyway.
                    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
                    worker.Next();
                    const double started = ThreadCpuMs();
                    loop.exec();
                    windowMs += ThreadCpuMs() - started;
                    workerMs += worker.Take();
                }
                watched->painted = nullptr;
                workerRounds.push_back(workerMs / kFrames);
                windowRounds.push_back(windowMs / kFrames);
            }
            const double workerMs = MedianOf(workerRounds);
            const double windowMs = MedianOf(windowRounds);
            char goal[16] = "-";
            if (grid.goalMs > 0) {
                std::snprintf(goal, sizeof goal, "%.1f", grid.goalMs);
            }
            std::printf("%-10s %-9s %-13s %10.2f %10.2f %9.2f %6s\n", SizeText(frameSize).c_str(),
                        SizeText({cellWidth, cellHeight}).c_str(), grid.name, workerMs, windowMs, workerMs + windowMs,
                        goal);
            std::fflush(stdout);
        }
    }
    return 0;
}
