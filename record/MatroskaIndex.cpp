/*
 * Maps a Matroska file from its element headers, without decoding pictures. ReadMatroskaLayout
 * walks the segment's elements in file order, takes time scale, duration and video track from the
 * headers and, when asked, lists the blocks of the clusters. It stops at the first element that is
 * cut off or out of place, so endOfClusters is the end of the last cluster accepted.
 * InspectMatroska looks only at the file's first bytes to tell a complete file from an unfinished
 * one. Both read through Reader and take numbers apart with ParseVint, which keep within the file
 * and the bytes at hand.
 */
#include "record/MatroskaIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Ids are written with their length marker, the form ParseVint returns when keepMarker is set.
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kCrc = 0xBF;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kClusterTime = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kReferenceBlock = 0xFB;
// A header element larger than this is not one of ours.
constexpr uint64_t kMostHeaderBytes = 1 << 20;
// A cluster time past this overflows once made ms (up to 1000 ms a unit
// here): such a file is not one of ours.
constexpr uint64_t kMostClusterTime = uint64_t{1} << 52;

// Reads a file by offset, never past its end.
class Reader {
public:
    explicit Reader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
    {
        struct stat info {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        // The size is taken once, so a file that grows meanwhile is read only up to where it ended
        // when opened.
        m_size = m_fd >= 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    ~Reader()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Open() const { return m_fd >= 0; }
    uint64_t Size() const { return m_size; }
    // Up to `length` bytes at `at`; fewer at the end of the file.
    size_t Read(uint64_t at, uint8_t* into, size_t length) const
    {
        if (at >= m_size) {
            return 0;
        }
        length = static_cast<size_t>(std::min<uint64_t>(length, m_size - at));
        size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(m_fd, into + done, length - done, static_cast<off_t>(at + done));
            // A failed read looks to callers like the end of the file: they get fewer bytes and
            // must compare the count.
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        return done;
    }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// EBML's variable-length numbers: an element id keeps its length marker, a
// size does not, and a size of all ones means "not known" (still being written).
struct Vint {
    uint64_t value = 0;
    int length = 0;
    bool unknown = false;
};

// The zero bits before the first set bit of the first byte give the length. 0x40 0x7F has one, so
// it is two bytes long: 127 without the marker, 0x407F with it. A size byte 0xFF is one byte long
// and all ones, so it is unknown. False means the number is malformed or cut off, and `out` is
// left as it was.
bool ParseVint(const uint8_t* data, size_t available, bool keepMarker, Vint& out)
{
    // With a zero first byte the loop below would find no marker and never end.
    if (available == 0 || data[0] == 0) {
        return false;
    }
    int length = 1;
    while (!(data[0] & (0x80 >> (length - 1)))) {
        ++length;
    }
    if (static_cast<size_t>(length) > available) {
        return false;
    }
    const uint8_t mask = static_cast<uint8_t>(0xFF >> length);
    uint64_t value = keepMarker ? data[0] : (data[0] & mask);
    bool allOnes = (data[0] & mask) == mask;
    for (int index = 1; index < length; ++index) {
        value = (value << 8) | data[index];
        allOnes = allOnes && data[index] == 0xFF;
    }
    out = {value, length, !keepMarker && allOnes};
    return true;
}

// End() means something only when sizeKnown is true; with an unknown size it falls on dataAt.
struct Element {
    uint32_t id = 0;
    uint64_t at = 0;        // the element's first byte
    uint64_t dataAt = 0;    // its contents
    uint64_t size = 0;
    bool sizeKnown = true;
    uint64_t End() const { return dataAt + size; }
};

bool ReadElement(const Reader& reader, uint64_t at, Element& out)
{
    // Enough for the longest header accepted: an id of 4 bytes and a size of 8. Near the end of
    // the file fewer arrive, and ParseVint checks against that count.
    std::array<uint8_t, 12> head{};
    const size_t got = reader.Read(at, head.data(), head.size());
    Vint id;
    Vint size;
    if (!ParseVint(head.data(), got, true, id) || id.length > 4 ||
        !ParseVint(head.data() + id.length, got - static_cast<size_t>(id.length), false, size)) {
        return false;
    }
    out.id = static_cast<uint32_t>(id.value);
    out.at = at;
    out.dataAt = at + static_cast<uint64_t>(id.length + size.length);
    out.size = size.unknown ? 0 : size.value;
    out.sizeKnown = !size.unknown;
    // Sizes past any file would overflow the sums below.
    return out.size < (uint64_t{1} << 56);
}

// Big-endian, as EBML stores numbers: 0x01 0x00 gives 256. No bytes give 0, and bytes after the
// eighth are ignored.
uint64_t UnsignedOf(const uint8_t* data, uint64_t size)
{
    uint64_t value = 0;
    for (uint64_t index = 0; index < size && index < 8; ++index) {
        value = (value << 8) | data[index];
    }
    return value;
}

// The children of a small element, read whole.
template <typename Take>
void ForChildren(const uint8_t* data, uint64_t size, Take take)
{
    uint64_t at = 0;
    while (at < size) {
        Vint id;
        Vint length;
        // A malformed child ends the walk quietly; the children before it have already been handed
        // to `take`.
        if (!ParseVint(data + at, static_cast<size_t>(size - at), true, id) ||
            !ParseVint(data + at + id.length, static_cast<size_t>(size - at - id.length), false, length) ||
            length.unknown) {
            return;
        }
        const uint64_t contents = at + static_cast<uint64_t>(id.length + length.length);
        // Compared by subtraction so that a huge length cannot overflow a sum; `contents` is at
        // most `size` here, as both numbers were parsed within it.
        if (length.value > size - contents) {
            return;
        }
        take(static_cast<uint32_t>(id.value), data + contents, length.value);
        at = contents + length.value;
    }
}

// An empty result stands for too large, cut off or unreadable alike. ForChildren then finds no
// children, and the layout keeps the values it had.
std::vector<uint8_t> ReadWhole(const Reader& reader, const Element& element)
{
    if (element.size > kMostHeaderBytes || element.End() > reader.Size()) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(element.size));
    return reader.Read(element.dataAt, bytes.data(), bytes.size()) == bytes.size() ? bytes : std::vector<uint8_t>{};
}

void ReadInfo(const std::vector<uint8_t>& bytes, MatroskaLayout& layout)
{
    ForChildren(bytes.data(), bytes.size(), [&](uint32_t id, const uint8_t* data, uint64_t size) {
        if (id == kTimestampScale && size > 0 && size <= 8) {
            const uint64_t scale = UnsignedOf(data, size);
            // The upper limit is one second a unit, which kMostClusterTime counts on: 2^52 units
            // of 1000 ms are about 4.5e18 ms, still within int64_t. A scale outside the range is
            // ignored.
            if (scale > 0 && scale <= 1000000000) {
                layout.timestampScaleNs = scale;
            }
        } else if (id == kDuration && (size == 4 || size == 8)) {
            double value = 0;
            if (size == 8) {
                // UnsignedOf puts the big-endian bytes into an integer of the machine's own order,
                // whose bits are then copied as a floating-point number.
                const uint64_t bits = UnsignedOf(data, 8);
                std::memcpy(&value, &bits, 8);
            } else {
                const auto bits = static_cast<uint32_t>(UnsignedOf(data, 4));
                float single = 0;
                std::memcpy(&single, &bits, 4);
                value = single;
            }
            // This also drops NaN, for which both comparisons are false.
            if (value > 0 && value < 1e15) {
                layout.durationMs = value;  // in timestamp units, made ms below
            }
        }
    });
}

void ReadTracks(const std::vector<uint8_t>& bytes, MatroskaLayout& layout)
{
    ForChildren(bytes.data(), bytes.size(), [&](uint32_t id, const uint8_t* data, uint64_t size) {
        if (id != kTrackEntry) {
            return;
        }
        // Number and type may come in either order, so both are held until the whole entry has
        // been read.
        uint64_t number = 0;
        uint64_t type = 0;
        ForChildren(data, size, [&](uint32_t child, const uint8_t* value, uint64_t length) {
            if (child == kTrackNumber && length <= 8) {
                number = UnsignedOf(value, length);
            } else if (child == kTrackType && length <= 8) {
                type = UnsignedOf(value, length);
            }
        });
        // Type 1 is video; the first such track wins and later ones are passed over.
        if (type == 1 && layout.videoTrack == 0) {
            layout.videoTrack = number;
        }
    });
}

// The blocks of one cluster, from its children's headers.
bool ReadCluster(const Reader& reader, const Element& cluster, MatroskaLayout& layout)
{
    int64_t clusterTime = 0;
    uint64_t at = cluster.dataAt;
    // Uses the scale known by now, so the info element has to precede the clusters for its scale
    // to count.
    const double scaleToMs = static_cast<double>(layout.timestampScaleNs) / 1e6;
    while (at < cluster.End()) {
        Element child;
        // A child that is malformed or runs past the cluster fails the cluster, but blocks listed
        // before it stay in the layout.
        if (!ReadElement(reader, at, child) || !child.sizeKnown || child.End() > cluster.End()) {
            return false;
        }
        if (child.id == kClusterTime && child.size <= 8) {
            std::array<uint8_t, 8> value{};
            reader.Read(child.dataAt, value.data(), static_cast<size_t>(child.size));
            const uint64_t time = UnsignedOf(value.data(), child.size);
            if (time > kMostClusterTime) {
                return false;
            }
            // Blocks count from this time, so it applies only to those that follow it in the
            // cluster.
            clusterTime = static_cast<int64_t>(time);
        } else if (child.id == kSimpleBlock || child.id == kBlockGroup) {
            Element block = child;
            bool key = child.id == kSimpleBlock;
            if (child.id == kBlockGroup) {
                // A group's block is a key frame unless it names one it refers to.
                key = true;
                bool found = false;
                // All parts are visited, because the reference that rules out a key frame may come
                // after the block. A malformed part ends the search, and what was found before it
                // is used.
                for (uint64_t inner = child.dataAt; inner < child.End();) {
                    Element part;
                    if (!ReadElement(reader, inner, part) || !part.sizeKnown || part.End() > child.End()) {
                        break;
                    }
                    if (part.id == kBlock) {
                        block = part;
                        found = true;
                    } else if (part.id == kReferenceBlock) {
                        key = false;
                    }
                    inner = part.End();
                }
                if (!found) {
                    // The step at the foot of the loop is skipped by continue, so a group without
                    // a block has to be stepped over here.
                    at = child.End();
                    continue;
                }
            }
            // The block's own head is a track number of up to 8 bytes, a 2-byte time and a flag
            // byte, 11 at most. The pictures behind it are not read.
            std::array<uint8_t, 12> head{};
            const size_t got = reader.Read(block.dataAt, head.data(), std::min<uint64_t>(head.size(), block.size));
            Vint track;
            if (!ParseVint(head.data(), got, false, track) || got < static_cast<size_t>(track.length) + 3) {
                return false;
            }
            // The time is signed, so a block may lie before its cluster's time: 0xFF 0xF6 is -10,
            // and in a cluster at 5000 the block is at 4990.
            const auto relative = static_cast<int16_t>((head[track.length] << 8) | head[track.length + 1]);
            const uint8_t flags = head[track.length + 2];
            MatroskaBlock entry;
            entry.track = track.value;
            entry.time = clusterTime + relative;
            entry.timeMs = static_cast<int64_t>(static_cast<double>(entry.time) * scaleToMs);
            // The top flag bit marks a key frame only in a simple block; for a group the
            // references decide.
            entry.key = child.id == kSimpleBlock ? (flags & 0x80) != 0 : key;
            entry.clusterOffset = cluster.at;
            // Counted from the cluster's contents, while clusterOffset counts from the start of
            // the file. For a group this is the group's place, not that of the block inside it.
            entry.blockOffset = child.at - cluster.dataAt;
            layout.blocks.push_back(entry);
        }
        at = child.End();
    }
    return true;
}

}  // namespace

// Gives 0 for a layout read without its blocks.
int64_t MatroskaLayout::VideoBlocks() const
{
    return std::count_if(blocks.begin(), blocks.end(),
                         [this](const MatroskaBlock& block) { return block.track == videoTrack; });
}

MatroskaLayout ReadMatroskaLayout(const std::string& path, bool withBlocks)
{
    MatroskaLayout layout;
    const Reader reader(path);
    if (!reader.Open()) {
        layout.error = "cannot be opened";
        return layout;
    }
    layout.fileSize = reader.Size();
    Element ebml;
    Element segment;
    if (!ReadElement(reader, 0, ebml) || ebml.id != kEbml || !ebml.sizeKnown ||
        !ReadElement(reader, ebml.End(), segment) || segment.id != kSegment) {
        layout.error = "not Matroska";
        return layout;
    }
    // The segment's id takes four bytes, so its size field starts right after them. If the EBML
    // header ends at 40, the size is at 44; with contents at 52 it is 8 bytes long.
    layout.segmentSizeAt = ebml.End() + 4;
    layout.segmentSizeLength = static_cast<int>(segment.dataAt - layout.segmentSizeAt);
    layout.segmentDataAt = segment.dataAt;
    layout.segmentSizeKnown = segment.sizeKnown;
    layout.segmentSize = segment.size;
    // A segment of unknown size runs to the end of the file; bytes behind one of known size are
    // left out.
    const uint64_t end = segment.sizeKnown ? std::min(layout.fileSize, segment.End()) : layout.fileSize;
    layout.headRoomAt = segment.dataAt;
    layout.headRoomEnd = segment.dataAt;
    bool inHead = true;
    uint64_t at = segment.dataAt;
    layout.endOfClusters = 0;
    while (at < end) {
        Element element;
        // An element of unknown size ends the walk too, since nothing tells where the next one
        // starts.
        if (!ReadElement(reader, at, element) || !element.sizeKnown || element.End() > layout.fileSize) {
            break;  // cut off here
        }
        if (element.id == kCluster) {
            inHead = false;
            // 0 can stand for "none yet", as the EBML header takes up the start of the file.
            if (layout.firstClusterAt == 0) {
                layout.firstClusterAt = element.at;
            }
            if (withBlocks && !ReadCluster(reader, element, layout)) {
                break;
            }
            // Set only after the cluster has been accepted, so a rejected one stays outside the
            // end.
            layout.endOfClusters = element.End();
        } else if (element.id == kCues) {
            // Cues count only when they follow at least one cluster; any in front of the clusters
            // leave the flag as it is.
            layout.cues = layout.cues || layout.endOfClusters > 0;
        } else if (inHead) {
            if (element.id == kSeekHead || element.id == kVoid || element.id == kCrc) {
                // Head room is the unbroken run of seek head, void and checksum elements before
                // the first real header. A void after that header does not extend it.
                if (layout.headers.empty()) {
                    layout.headRoomEnd = element.End();
                }
            } else {
                layout.headers.emplace_back(element.id, element.at);
                if (element.id == kInfo) {
                    ReadInfo(ReadWhole(reader, element), layout);
                } else if (element.id == kTracks) {
                    ReadTracks(ReadWhole(reader, element), layout);
                }
            }
        } else if (element.id != kVoid && element.id != kSeekHead && element.id != 0x1254C367) {
            // After the clusters only an index, tags or room belong: the rest is not ours.
            break;
        }
        at = element.End();
    }
    // Converted only after the walk, because the scale may follow the duration in the file. With
    // 100000 ns a unit, 50000 units become 5000 ms.
    layout.durationMs = layout.durationMs * static_cast<double>(layout.timestampScaleNs) / 1e6;
    // One header is enough: a file cut off before its first cluster is still readable, with no
    // blocks.
    layout.readable = !layout.headers.empty();
    if (!layout.readable) {
        layout.error = "no Matroska header";
    }
    return layout;
}

// Judges by the first 512 bytes and the file's size, without walking the elements. A missing or
// empty file is NotMatroska, and so is one whose segment does not begin within those bytes.
MatroskaCondition InspectMatroska(const std::string& path)
{
    const Reader reader(path);
    std::array<uint8_t, 512> head{};
    const size_t available = reader.Open() ? reader.Read(0, head.data(), head.size()) : 0;
    if (available == 0) {
        return MatroskaCondition::NotMatroska;
    }
    Vint id;
    Vint size;
    if (!ParseVint(head.data(), available, true, id) || id.value != kEbml ||
        !ParseVint(head.data() + id.length, available - id.length, false, size) || size.unknown) {
        return MatroskaCondition::NotMatroska;
    }
    const uint64_t segmentAt = static_cast<uint64_t>(id.length + size.length) + size.value;
    // Keeps the subtraction below from wrapping around when the EBML header claims to reach past
    // the bytes read.
    if (segmentAt >= available) {
        return MatroskaCondition::NotMatroska;
    }
    Vint segment;
    Vint segmentSize;
    if (!ParseVint(head.data() + segmentAt, available - segmentAt, true, segment) || segment.value != kSegment) {
        return MatroskaCondition::NotMatroska;
    }
    const uint64_t sizeAt = segmentAt + segment.length;
    // The segment's id has been seen by now, so a file that ends inside the size field is Matroska
    // cut short, not something else.
    if (!ParseVint(head.data() + sizeAt, available - sizeAt, false, segmentSize)) {
        return MatroskaCondition::Unfinished;
    }
    // The writer leaves the segment's size open until it has written the index.
    if (segmentSize.unknown) {
        return MatroskaCondition::Unfinished;
    }
    const uint64_t dataAt = sizeAt + segmentSize.length;
    // A stated size that reaches past the end of the file means its tail is missing: contents at
    // 52 with a size of 1000 need at least 1052 bytes. Extra bytes behind the segment do not
    // matter.
    return segmentSize.value <= reader.Size() && dataAt + segmentSize.value <= reader.Size()
               ? MatroskaCondition::Complete
               : MatroskaCondition::Unfinished;
}
