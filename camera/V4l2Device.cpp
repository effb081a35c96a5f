/*
 * Finds the V4L2 capture nodes of the machine and asks them what they can deliver.
 * ListCaptureNodes scans the device folder, keeps nodes that can stream video and gives each a key
 * from its physical connection; NodeForIdentity later uses that key to find a camera again under a
 * changed node name. The query functions enumerate formats, sizes and frame intervals by counting
 * an index up until the driver refuses it. They work on an open V4l2Fd, which owns its descriptor
 * and closes it when destroyed.
 */
#include "camera/V4l2Device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

V4l2Fd::V4l2Fd(const std::string& path)
{
    // Non-blocking, so that a dead device can never hang a dequeue; waits go through poll().
    m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

V4l2Fd::~V4l2Fd() { Close(); }

// The source is left at -1, so its destructor has nothing to close and the descriptor keeps a
// single owner.
V4l2Fd::V4l2Fd(V4l2Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

V4l2Fd& V4l2Fd::operator=(V4l2Fd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void V4l2Fd::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// A signal can interrupt the call before it has done its work, so EINTR is retried. Other errors
// end the loop and give false, as does a descriptor that was never opened.
bool V4l2Fd::Ioctl(unsigned long request, void* argument) const
{
    int result;
    do {
        result = ::ioctl(m_fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result != -1;
}

bool IsVideoCaptureNode(const v4l2_capability& capability)
{
    // One device can have several nodes. The plain capabilities field describes the device as a
    // whole, so a camera's metadata node would look like a capture node by it; device_caps, where
    // the driver fills it, describes just this node.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// A folder that is missing or cannot be read gives an empty list. Names come in whatever order the
// file system returns them, so callers must not rely on it.
std::vector<std::string> DirectoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// The physical path of a node: the udev by-path link when udev made one,
// else the device's own folder in sysfs, which is what that link names.
std::string PhysicalPath(const std::string& devRoot, const std::string& sysRoot, const std::string& nodeName,
                         const std::string& nodePath)
{
    const std::string byPath = devRoot + "/v4l/by-path";
    for (const std::string& link : DirectoryEntries(byPath)) {
        // Both sides are resolved because the link is usually relative and the node may itself be
        // a link. The result is the link's name, which tells the port and not the changeable node
        // number.
        if (RealPath(byPath + "/" + link) == RealPath(nodePath)) {
            return link;
        }
    }
    return RealPath(sysRoot + "/class/video4linux/" + nodeName + "/device");
}

}  // namespace

std::string NodeForIdentity(const std::vector<V4l2Node>& nodes, const std::string& identity,
                            const std::string& current)
{
    // An empty identity would otherwise match the nodes for which no physical path was found.
    if (identity.empty()) {
        return {};
    }
    std::vector<std::string> matches;
    for (const V4l2Node& node : nodes) {
        if (node.sortKey == identity) {
            matches.push_back(node.path);
        }
    }
    // A key need not be unique, since one device can have several capture nodes. If /dev/video0
    // and /dev/video2 both match, a current value of /dev/video2 is kept, while /dev/video4 gives
    // an empty string. No match at all gives an empty string too.
    if (matches.size() == 1) {
        return matches.front();
    }
    // Ambiguous: only the node it had, if that is still one of them.
    return std::find(matches.begin(), matches.end(), current) != matches.end() ? current : std::string();
}

void SortNodes(std::vector<V4l2Node>& nodes)
{
    std::sort(nodes.begin(), nodes.end(), [](const V4l2Node& a, const V4l2Node& b) {
        // A node without a physical path goes after those that have one.
        if (a.sortKey.empty() != b.sortKey.empty()) {
            return !a.sortKey.empty();
        }
        if (a.sortKey != b.sortKey) {
            return a.sortKey < b.sortKey;
        }
        // Nodes with equal keys are ordered by number and not by name, so video2 comes before
        // video10.
        return a.number < b.number;
    });
}

std::vector<V4l2Node> ListCaptureNodes(const std::string& devRoot, const std::string& sysRoot)
{
    std::vector<V4l2Node> nodes;
    for (const std::string& name : DirectoryEntries(devRoot)) {
        // Takes "video" followed by digits only: "video0" and "video10" pass, while "video" alone
        // and "video-cam" do not.
        if (name.rfind("video", 0) != 0 || name.size() == 5 ||
            name.find_first_not_of("0123456789", 5) != std::string::npos) {
            continue;
        }
        const std::string path = devRoot + "/" + name;
        // The descriptor lives for one pass of the loop and is closed on each continue as well, so
        // no camera is held open by the listing.
        V4l2Fd fd(path);
        v4l2_capability capability{};
        if (!fd.IsOpen() || !fd.Ioctl(VIDIOC_QUERYCAP, &capability) || !IsVideoCaptureNode(capability)) {
            continue;
        }
        V4l2Node node;
        node.path = path;
        // The card name is a fixed-size field, so its length is bounded by the array and not left
        // to a terminator.
        node.card = std::string(reinterpret_cast<const char*>(capability.card),
                                strnlen(reinterpret_cast<const char*>(capability.card), sizeof(capability.card)));
        node.number = std::atoi(name.c_str() + 5);
        node.sortKey = PhysicalPath(devRoot, sysRoot, name, path);
        nodes.push_back(node);
    }
    SortNodes(nodes);
    return nodes;
}

std::vector<uint32_t> PixelFormats(const V4l2Fd& fd)
{
    std::vector<uint32_t> formats;
    for (uint32_t index = 0;; ++index) {
        // A fresh zeroed structure for each index, because the driver writes its answer into the
        // same one.
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!fd.Ioctl(VIDIOC_ENUM_FMT, &description)) {
            break;
        }
        formats.push_back(description.pixelformat);
    }
    return formats;
}

// Drivers report either a list of separate sizes or one range. For a range of 160x120 to 1280x720
// the result is 320x240, 640x480, 800x600 and 1280x720; 1920x1080 falls outside.
std::vector<FrameSize> FrameSizes(const V4l2Fd& fd, uint32_t pixelFormat)
{
    std::vector<FrameSize> sizes;
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        if (!fd.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size)) {
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
            continue;
        }
        // A range: offer the usual sizes that lie inside it.
        const auto& range = size.stepwise;
        const FrameSize common[] = {{320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
        for (const FrameSize& candidate : common) {
            if (candidate.width >= static_cast<int>(range.min_width) &&
                candidate.width <= static_cast<int>(range.max_width) &&
                candidate.height >= static_cast<int>(range.min_height) &&
                candidate.height <= static_cast<int>(range.max_height)) {
                sizes.push_back(candidate);
            }
        }
        // A range is described by a single entry, so there is no further index to ask for.
        break;
    }
    return sizes;
}

// The result is in frames per second, and 0 when the driver names no interval for this format and
// size. An interval of 1/30 s gives 30, one of 1001/30000 s about 29.97.
double MaxFrameRate(const V4l2Fd& fd, uint32_t pixelFormat, int width, int height)
{
    double best = 0;
    for (uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = static_cast<uint32_t>(width);
        interval.height = static_cast<uint32_t>(height);
        if (!fd.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval)) {
            break;
        }
        // A rate is the inverse of the shortest interval.
        const v4l2_fract& shortest =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // A zero numerator would divide by zero, so such an entry is passed over.
        if (shortest.numerator > 0) {
            best = std::max(best, static_cast<double>(shortest.denominator) / shortest.numerator);
        }
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            break;
        }
    }
    return best;
}

// Compares exactly with the list from FrameSizes, so for a driver that reports a range only the
// usual sizes offered there can match.
bool OffersSize(const V4l2Fd& fd, uint32_t pixelFormat, int width, int height)
{
    const auto sizes = FrameSizes(fd, pixelFormat);
    return std::any_of(sizes.begin(), sizes.end(),
                       [&](const FrameSize& size) { return size.width == width && size.height == height; });
}
