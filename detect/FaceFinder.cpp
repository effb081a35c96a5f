#include "detect/FaceFinder.h"

#include "detect/LbpCascade.h"

#include <opencv2/imgproc.hpp>

#include <QLoggingCategory>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcFaces, "lumvex.detect.faces")

namespace {

// Faces are searched on a copy at most this wide: the search's cost grows
// with the area, and a face smaller than the least size here is too small to
// recognise anyway.
constexpr int kSearchWidth = 640;
constexpr int kLeastFace = 24;

}  // namespace

std::string DefaultFaceCascadePath()
{
    // The LBP cascades find as many frontal faces in a few times less time
    // than the Haar ones, with fewer false finds on textures; the improved one
    // finds more than the first with fewer mistakes.
    for (const char* path : {"/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml",
                             "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"}) {
        struct stat info {};
        if (::stat(path, &info) == 0) {
            return path;
        }
    }
    return "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml";
}

FaceFinder::FaceFinder(const std::string& cascadePath, int64_t leastIntervalMs)
    : m_cascade(std::make_unique<LbpCascade>()), m_leastIntervalMs(leastIntervalMs)
{
    struct stat info {};
    if (::stat(cascadePath.c_str(), &info) != 0) {
        // Said by the session, in words a user understands; OpenCV's own message is noise.
        return;
    }
    m_loaded = m_cascade->Load(cascadePath);
    if (!m_loaded) {
        qCWarning(lcFaces, "%s: not a cascade of LBP features", cascadePath.c_str());
    }
    if (m_loaded) {
        m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
}

FaceFinder::~FaceFinder()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }
}

bool FaceFinder::Offer(int camera, const cv::Mat& luma, int64_t timeMs, const std::vector<cv::Rect>& hidden,
                       const cv::Mat& where)
{
    if (!m_loaded || luma.empty()) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[camera];
        if (slot.waiting || (slot.offeredAt >= 0 && timeMs >= slot.offeredAt &&
                             timeMs - slot.offeredAt < m_leastIntervalMs)) {
            return false;
        }
        // Copied: the camera draws its time label into this frame next.
        luma.copyTo(slot.frame);
        for (const cv::Rect& area : hidden) {
            slot.frame(area & cv::Rect(0, 0, slot.frame.cols, slot.frame.rows)).setTo(cv::Scalar(128));
        }
        where.copyTo(slot.where);
        slot.timeMs = timeMs;
        slot.offeredAt = timeMs;
        slot.waiting = true;
    }
    m_wake.notify_all();
    return true;
}

std::optional<FaceResult> FaceFinder::Take(int camera)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_slots.find(camera);
    if (found == m_slots.end() || !found->second.result) {
        return std::nullopt;
    }
    std::optional<FaceResult> result = found->second.result;
    found->second.result.reset();
    return result;
}

int FaceFinder::Count(const cv::Mat& grey, const cv::Mat& where)
{
    if (!m_loaded || grey.empty()) {
        return 0;
    }
    // Buffers of its own: nothing carries over from one search to the next.
    cv::Mat small;
    const cv::Mat* picture = &grey;
    if (grey.cols > kSearchWidth) {
        const double scale = static_cast<double>(kSearchWidth) / grey.cols;
        cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
        picture = &small;
    }
    cv::Mat equalised;
    cv::equalizeHist(*picture, equalised);
    cv::Mat wanted;
    if (!where.empty()) {
        cv::resize(where, wanted, picture->size(), 0, 0, cv::INTER_NEAREST);
    }
    return static_cast<int>(m_cascade->Find(equalised, 1.2, 4, cv::Size(kLeastFace, kLeastFace), wanted).size());
}

void FaceFinder::Run(std::stop_token stop)
{
    cv::Mat frame;
    cv::Mat where;
    for (;;) {
        int camera = -1;
        int64_t timeMs = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, stop, [this] {
                for (const auto& [number, slot] : m_slots) {
                    if (slot.waiting) {
                        return true;
                    }
                }
                return false;
            });
            if (stop.stop_requested()) {
                return;
            }
            // The camera that waited longest goes first, so none starves.
            for (auto& [number, slot] : m_slots) {
                if (slot.waiting && (camera < 0 || slot.offeredAt < m_slots[camera].offeredAt)) {
                    camera = number;
                }
            }
            std::swap(frame, m_slots[camera].frame);
            std::swap(where, m_slots[camera].where);
            timeMs = m_slots[camera].timeMs;
        }
        int faces = 0;
        try {
            faces = Count(frame, where);
        } catch (const std::exception& error) {
            // OpenCV's or anyone's: the search thread serves every camera and must go on.
            qCWarning(lcFaces, "camera %d: face search failed: %s", camera + 1, error.what());
        } catch (...) {
            qCWarning(lcFaces, "camera %d: face search failed", camera + 1);
        }
        // Let go: swapped into the next camera's slot, they would stay there
        // for good, a picture held for each camera between its searches.
        frame.release();
        where.release();
        std::lock_guard lock(m_mutex);
        Slot& slot = m_slots[camera];
        slot.waiting = false;
        slot.result = FaceResult{timeMs, faces};
    }
}
