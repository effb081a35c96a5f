/*
 * Opens a source through a temporary channel, reads up to eight frames and hands back the last one
 * that held a picture.
 */
#include "engine/PictureGrab.h"

#include "engine/CCaptureChannel.h"

namespace {

// A camera's first frames are often dark while its exposure settles.
constexpr int kFramesRead = 8;

}  // namespace

cv::Mat GrabPicture(const CameraSource& source, int width, int height, const std::atomic<bool>* cancel)
{
    CCaptureChannel channel;
    channel.m_location = source.location;
    channel.m_bIsStream = source.kind == CameraSource::Kind::Stream;
    channel.m_identity = source.identity;
    channel.m_nWidth = width;
    channel.m_nHeight = height;
    channel.m_openCancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    cv::Mat picture;
    try {
        if (!channel.Open()) {
            return {};
        }
        cv::Mat frame;
        for (int read = 0; read < kFramesRead && !(cancel != nullptr && cancel->load()); ++read) {
            channel.ReadFrame(frame);
            if (!frame.empty()) {
                // A deep copy, so later reads into the frame cannot change it; an empty read
                // leaves the earlier picture standing.
                frame.copyTo(picture);
            }
        }
    } catch (const std::exception&) {
        // An exception discards even a picture already copied, so the caller gets an empty one.
        picture.release();
    }
    channel.Close();
    return picture;
}
