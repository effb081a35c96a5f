#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// A preview cell's picture: the worker paints into it on its own thread, the
// window only shows whatever is newest. Old frames are overwritten, never queued.
class CellCanvas {
public:
    explicit CellCanvas(std::string text = {}) : m_text(std::move(text)) {}

    // Runs `paint` on the pixels under the lock, then asks for a repaint.
    void Paint(const std::function<void(cv::Mat& pixels)>& paint);
    // Shows a picture made outside the lock and hands the one it replaces
    // back, so a camera paints every frame into the same two buffers instead of
    // a fresh allocation of the cell's size each time. Then asks for a repaint.
    void SwapPicture(cv::Mat& picture);
    // A copy of the newest picture.
    cv::Mat Snapshot() const;
    // The newest picture itself, shared, for showing it at once: while it is
    // held, the painter's next frame goes into another buffer.
    cv::Mat Picture() const;

    // Whether this camera's frames go into a file now: the cell shows a mark.
    void SetRecording(bool recording);
    bool Recording() const { return m_recording.load(); }
    // A snapshot was saved from this camera: the cell flashes briefly.
    void MarkSnapshot();
    uint32_t Snapshots() const { return m_snapshots.load(); }

    // What the camera sees now: motion, and faces where it moved. The cell shows a mark.
    void SetActivity(bool motion, bool faces);
    bool Motion() const { return m_motion.load(); }
    bool Faces() const { return m_faces.load(); }

    // Whether anybody can see the cell. A window hidden in the tray or
    // minimised, as a recorder spends most of its days, needs no pictures:
    // the worker leaves painting until it is shown again.
    void SetShown(bool shown) { m_shown.store(shown); }
    bool Shown() const { return m_shown.load(); }

    // Where the window shows the picture: the cell's size, and whether the
    // picture keeps its proportions inside it (bars beside or above it)
    // instead of filling it. The worker paints at that size; 0 x 0 until the
    // window has laid the cell out.
    struct Area {
        int width = 0;
        int height = 0;
        bool keepAspect = false;
    };
    void SetArea(const Area& area);
    Area GetArea() const;

    void SetText(const std::string& text);
    void AppendText(const std::string& text);
    std::string Text() const;

    // Called after each change, on the painting thread; the window queues a repaint.
    void SetChangedCallback(std::function<void()> changed);

private:
    void NotifyChanged();

    mutable std::mutex m_mutex;
    cv::Mat m_pixels;
    std::string m_text;
    Area m_area;
    std::function<void()> m_changed;
    std::atomic<bool> m_recording{false};
    std::atomic<uint32_t> m_snapshots{0};
    std::atomic<bool> m_motion{false};
    std::atomic<bool> m_faces{false};
    std::atomic<bool> m_shown{true};
};
