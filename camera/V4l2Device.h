#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

// A V4L2 file descriptor that closes itself.
class V4l2Fd {
public:
    V4l2Fd() = default;
    explicit V4l2Fd(const std::string& path);
    ~V4l2Fd();
    V4l2Fd(V4l2Fd&& other) noexcept;
    V4l2Fd& operator=(V4l2Fd&& other) noexcept;
    V4l2Fd(const V4l2Fd&) = delete;
    V4l2Fd& operator=(const V4l2Fd&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    void Close();

    // ioctl with EINTR retried; returns false and leaves errno on failure.
    bool Ioctl(unsigned long request, void* argument) const;

private:
    int m_fd = -1;
};

// True for a node we can record from: single-planar video capture with
// streaming I/O. Metadata, output and radio nodes are skipped.
bool IsVideoCaptureNode(const v4l2_capability& capability);

struct V4l2Node {
    std::string path;      // /dev/videoN
    std::string card;      // the driver's name for the device
    std::string sortKey;   // the physical path (USB port), stable across boots
    int number = -1;       // N of /dev/videoN
};

// Capture nodes under devRoot, ordered by physical path and then node number,
// so that a camera keeps its number when node numbers change between boots.
std::vector<V4l2Node> ListCaptureNodes(const std::string& devRoot = "/dev", const std::string& sysRoot = "/sys");

// The node path of the camera with this stable identity (its sortKey), or ""
// when it is not plugged in. Several nodes of one identity (a device without
// a port of its own) keep `current` when it is one of them, else give "".
std::string NodeForIdentity(const std::vector<V4l2Node>& nodes, const std::string& identity,
                            const std::string& current = {});

// Orders nodes as ListCaptureNodes does; separate so the rule can be tested.
void SortNodes(std::vector<V4l2Node>& nodes);

struct FrameSize {
    int width = 0;
    int height = 0;
};

// The discrete frame sizes a node offers for a pixel format (stepwise ranges
// are reduced to their common sizes that fit).
std::vector<FrameSize> FrameSizes(const V4l2Fd& fd, uint32_t pixelFormat);
std::vector<uint32_t> PixelFormats(const V4l2Fd& fd);
// The highest frame rate a node offers at this size in this format, 0 when it does not say.
double MaxFrameRate(const V4l2Fd& fd, uint32_t pixelFormat, int width, int height);
bool OffersSize(const V4l2Fd& fd, uint32_t pixelFormat, int width, int height);
