/*
 * Parses an AVI file into its video format, its RIFF parts and a table of where the video frames
 * lie. Open runs ReadHeaders first, which fills the layout, the super index and the part list;
 * IndexPart then handles one part at a time, from a standard index, the old idx1 table or a chunk
 * walk. Frames go in part order into one shared list, so frame numbers run on across parts.
 * Summary mode takes the same path but counts frames without storing them.
 */
#include "record/AviReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kOpenSize = 0xFFFFFFFFu;
constexpr uint32_t kNotKeyFrame = 0x80000000u;  // in a standard index entry's size
constexpr uint32_t kOldIndexKeyFrame = 0x10;    // AVIIF_KEYFRAME
// No real header is larger; a hostile one must not make us read gigabytes.
constexpr uint32_t kMostHeaderBytes = 16 * 1024 * 1024;
constexpr uint32_t kMostExtradataBytes = 1024 * 1024;
// A terabyte of recording at 1 GiB a part: a chain longer than that is damage.
constexpr size_t kMostParts = 4096;
// How much of a frame is looked at to tell a key frame when no index says it.
constexpr size_t kPeekBytes = 512;

uint16_t Little16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t Little32(const uint8_t* bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint64_t Little64(const uint8_t* bytes)
{
    return Little32(bytes) | (static_cast<uint64_t>(Little32(bytes + 4)) << 32);
}

bool Is(const uint8_t* field, const char* text)
{
    return std::memcmp(field, text, 4) == 0;
}

// A chunk's end, its pad byte included, without overflow.
uint64_t ChunkEnd(uint64_t at, uint32_t size)
{
    return at + 8 + static_cast<uint64_t>(size) + (size & 1);
}

std::string FourCc(const uint8_t* bytes)
{
    std::string text(reinterpret_cast<const char*>(bytes), 4);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

// Owns one read-only descriptor, closed on destruction, and the size the file had when opened.
// Reads stop at that size even if the file grows meanwhile.
class AviReader::File {
public:
    explicit File(const std::string& path)
    {
        // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the
        // open from waiting on a FIFO before fstat turns it away.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode)) {
            m_size = static_cast<uint64_t>(info.st_size);
        } else if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~File()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const { return m_size; }

    // Reads up to `bytes` at `at`; how many came (fewer at the file's end).
    size_t ReadAt(uint64_t at, void* into, size_t bytes) const
    {
        if (at >= m_size) {
            return 0;
        }
        bytes = static_cast<size_t>(std::min<uint64_t>(bytes, m_size - at));
        size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(m_fd, static_cast<char*>(into) + done, bytes - done,
                                        static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        return done;
    }
    bool ReadExactly(uint64_t at, void* into, size_t bytes) const { return ReadAt(at, into, bytes) == bytes; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// The handler alone settles MJPG; the others need the first matching start code. nullopt means
// undecided, which also happens when the code lies beyond the few bytes WalkChunks passes in.
std::optional<bool> IsKeyFrameData(const std::string& handler, const uint8_t* data, size_t size)
{
    if (handler == "MJPG") {
        return true;
    }
    const auto startCode = [&](uint8_t code) -> std::optional<size_t> {
        // The bound keeps one byte after the code inside the data, so the caller may read
        // data[*at] without a check. Fewer than five bytes never enter the loop.
        for (size_t i = 0; i + 4 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) {
                return i + 4;
            }
        }
        return std::nullopt;
    };
    if (handler == "XVID" || handler == "DIVX" || handler == "DX50" || handler == "FMP4" || handler == "MP4V") {
        // A video object plane: its first two bits are its coding type, 0 for intra.
        if (const auto at = startCode(0xB6)) {
            return (data[*at] >> 6) == 0;
        }
        return std::nullopt;
    }
    if (handler == "PIM1" || handler == "MPG1") {
        // A picture header: ten bits of temporal reference, then three of type, 1 for intra.
        if (const auto at = startCode(0x00); at && *at + 1 < size) {
            // The temporal reference fills the first byte and the top two bits of the second, so
            // the type sits in bits 5 to 3: 0x08 gives 1, a key frame, and 0x10 gives 2.
            return ((data[*at + 1] >> 3) & 7) == 1;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns false so that callers can write return Fail(...). Frames and parts are dropped, but
// m_fileBytes stays, and Summarize still reports it.
bool AviReader::Fail(const std::string& error)
{
    m_error = error;
    m_condition = AviCondition::NotAvi;
    m_frames.clear();
    m_parts.clear();
    return false;
}

// Matches the two decimal digits of the stream number, then "dc" or "db": stream 0 takes 00dc and
// 00db, stream 12 takes 12dc. ReadHeaders caps the number at 99, so two digits are enough.
bool AviReader::IsVideoChunk(const char id[4]) const
{
    const int stream = m_layout.videoStream;
    return id[0] == '0' + stream / 10 && id[1] == '0' + stream % 10 && id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
}

// Runs a normal Open in summary mode, then adds up the per-part counts, since m_frames stays
// empty. On failure the condition keeps its default, NotAvi.
AviReader::Summary AviReader::Summarize(const std::string& path, bool walkOpenPart)
{
    AviReader reader;
    reader.m_summaryOnly = true;
    reader.m_walkOpen = walkOpenPart;
    Summary summary;
    if (!reader.Open(path)) {
        summary.fileBytes = reader.m_fileBytes;
        return summary;
    }
    summary.condition = reader.m_condition;
    summary.video = reader.m_video;
    summary.fileBytes = reader.m_fileBytes;
    summary.parts = reader.Parts();
    for (const Part& part : reader.m_parts) {
        summary.frames += part.frames;
    }
    return summary;
}

// Resets all state but the two mode flags, so one reader can open several files in turn. Once
// ReadHeaders has succeeded, damage costs frames, not the file.
bool AviReader::Open(const std::string& path)
{
    *this = AviReader{m_summaryOnly, m_walkOpen};
    m_path = path;
    const File file(path);
    if (!file.IsOpen()) {
        return Fail(std::string("cannot open: ") + std::strerror(errno != 0 ? errno : EINVAL));
    }
    m_fileBytes = file.Size();
    if (!ReadHeaders(file)) {
        return false;
    }
    for (size_t number = 0; number < m_parts.size(); ++number) {
        Part& part = m_parts[number];
        part.firstFrame = m_summaryOnly ? 0 : FrameCount();
        if (!IndexPart(file, part, number)) {
            break;
        }
    }
    const bool anyOpen = std::any_of(m_parts.begin(), m_parts.end(), [](const Part& part) { return part.open; });
    const bool indexed = !m_parts.empty() && std::all_of(m_parts.begin(), m_parts.end(),
                                                         [](const Part& part) { return part.indexed; });
    // A part that had to be walked counts as unfinished even if its size was closed. One stray
    // byte at the end is tolerated: with the last chunk ending at 1000, a file of 1001 bytes can
    // be Complete and one of 1002 cannot.
    m_condition = anyOpen || !indexed || m_endOfLastChunk + 1 < m_fileBytes ? AviCondition::Unfinished
                                                                             : AviCondition::Complete;
    return true;
}

// Works from the outside in: RIFF parts, their chunks, then the stream lists in the first part's
// hdrl. It records where things lie and leaves the frames to IndexPart.
bool AviReader::ReadHeaders(const File& file)
{
    uint8_t header[12];
    if (!file.ReadExactly(0, header, 12) || !Is(header, "RIFF") || !Is(header + 8, "AVI ")) {
        return Fail("not an AVI file");
    }
    bool haveMainHeader = false;
    bool haveVideo = false;
    uint64_t at = 0;
    while (at + 12 <= m_fileBytes && m_parts.size() < kMostParts) {
        if (!file.ReadExactly(at, header, 12) || !Is(header, "RIFF") ||
            !Is(header + 8, m_parts.empty() ? "AVI " : "AVIX")) {
            break;  // what follows the last part is not ours to read
        }
        const uint32_t riffSize = Little32(header + 4);
        Part part;
        part.riffOffset = at;
        // A size under 4 cannot even cover the form type, so 0 counts as not written, like a size
        // reaching past the file.
        part.open = riffSize == kOpenSize || riffSize < 4 || at + 8 + riffSize > m_fileBytes;
        const uint64_t end = part.open ? m_fileBytes : at + 8 + riffSize;
        m_endOfLastChunk = std::max<uint64_t>(m_endOfLastChunk, at + 12);
        for (uint64_t chunk = at + 12; chunk + 8 <= end;) {
            // Zeroed because 8 bytes are enough to go on: a chunk at the very end may lack the
            // last four, which then compare as zeros.
            uint8_t head[12] = {};
            if (file.ReadAt(chunk, head, 12) < 8) {
                break;
            }
            const uint32_t size = Little32(head + 4);
            const bool sizeOpen = size == kOpenSize || chunk + 8 + static_cast<uint64_t>(size) > end;
            if (Is(head, "LIST") && Is(head + 8, "movi")) {
                part.moviOffset = chunk + 8;
                part.moviEnd = sizeOpen ? end : chunk + 8 + size;
                part.open = part.open || sizeOpen;
                // With no known end there is no next chunk to step to. m_endOfLastChunk stays
                // before this list until WalkChunks moves it on.
                if (sizeOpen) {
                    break;
                }
            } else if (sizeOpen) {
                // A header chunk that runs off the file: nothing after it can be trusted.
                part.open = true;
                break;
            } else if (Is(head, "LIST") && Is(head + 8, "hdrl") && m_parts.empty()) {
                uint64_t sub = chunk + 12;
                const uint64_t subEnd = chunk + 8 + size;
                int streams = 0;
                while (sub + 8 <= subEnd) {
                    uint8_t item[12] = {};
                    if (file.ReadAt(sub, item, 12) < 8) {
                        break;
                    }
                    const uint32_t itemSize = Little32(item + 4);
                    if (sub + 8 + static_cast<uint64_t>(itemSize) > subEnd) {
                        break;
                    }
                    if (Is(item, "avih") && itemSize >= 40) {
                        uint8_t avih[40];
                        if (file.ReadExactly(sub + 8, avih, 40)) {
                            haveMainHeader = true;
                            m_layout.avih = sub + 8;
                            m_headerFrames = Little32(avih + 16);
                        }
                    } else if (Is(item, "LIST") && Is(item + 8, "strl")) {
                        // Streams of all kinds are counted, because chunk ids carry this number:
                        // video listed after one audio stream is 1, with chunks named 01dc.
                        const int stream = streams++;
                        uint64_t field = sub + 12;
                        const uint64_t fieldEnd = sub + 8 + itemSize;
                        bool isVideo = false;
                        while (field + 8 <= fieldEnd) {
                            uint8_t fieldHead[8];
                            if (!file.ReadExactly(field, fieldHead, 8)) {
                                break;
                            }
                            const uint32_t fieldSize = Little32(fieldHead + 4);
                            if (field + 8 + static_cast<uint64_t>(fieldSize) > fieldEnd) {
                                break;
                            }
                            // haveVideo is set only after a whole stream list, so the first video
                            // stream wins. strh has to come before strf and indx, as isVideo gates
                            // both.
                            if (Is(fieldHead, "strh") && fieldSize >= 36 && !haveVideo) {
                                uint8_t strh[36];
                                if (file.ReadExactly(field + 8, strh, 36) && Is(strh, "vids")) {
                                    isVideo = true;
                                    m_video.handler = FourCc(strh + 4);
                                    m_video.scale = Little32(strh + 20);
                                    m_video.rate = Little32(strh + 24);
                                    m_layout.strh = field + 8;
                                    m_layout.videoStream = std::min(stream, 99);
                                }
                            } else if (Is(fieldHead, "strf") && isVideo && fieldSize >= 40 && !haveVideo) {
                                uint8_t strf[40];
                                if (file.ReadExactly(field + 8, strf, 40)) {
                                    const auto width = static_cast<int32_t>(Little32(strf + 4));
                                    const auto height = static_cast<int32_t>(Little32(strf + 8));
                                    m_video.width = width > 0 && width <= 65536 ? width : 0;
                                    // A negative height marks a top-down picture, so -1080 becomes
                                    // 1080. INT32_MIN is ruled out first, as its absolute value
                                    // does not fit an int.
                                    m_video.height = height != INT32_MIN && std::abs(height) <= 65536 ? std::abs(height) : 0;
                                    m_video.bitsPerPixel = Little16(strf + 14);
                                    m_video.compression = Little32(strf + 16);
                                    const uint32_t extra = std::min(fieldSize - 40, kMostExtradataBytes);
                                    m_video.extradata.resize(extra);
                                    if (extra > 0 && !file.ReadExactly(field + 48, m_video.extradata.data(), extra)) {
                                        m_video.extradata.clear();
                                    }
                                }
                            } else if (Is(fieldHead, "indx") && isVideo && fieldSize >= 24 && fieldSize <= kMostHeaderBytes) {
                                m_layout.indx = field;
                                m_layout.indxBytes = fieldSize;
                                std::vector<uint8_t> indx(fieldSize);
                                if (file.ReadExactly(field + 8, indx.data(), fieldSize) && Little16(indx.data()) == 4 &&
                                    indx[3] == 0 /* an index of indexes */) {
                                    // The count in the file is held to what the chunk has room
                                    // for: 4120 bytes leave (4120 - 24) / 16 = 256 entries,
                                    // whatever the header claims.
                                    const uint32_t entries = std::min<uint32_t>(Little32(indx.data() + 4), (fieldSize - 24) / 16);
                                    for (uint32_t entry = 0; entry < entries; ++entry) {
                                        const uint8_t* e = indx.data() + 24 + 16 * entry;
                                        m_superIndex.push_back(Little64(e));
                                        m_superIndexBytes.push_back(Little32(e + 8));
                                    }
                                }
                            }
                            field = ChunkEnd(field, fieldSize);
                        }
                        haveVideo = haveVideo || isVideo;
                    } else if ((Is(item, "LIST") && Is(item + 8, "odml")) || (Is(item, "JUNK") && haveVideo && m_layout.odmlRoom == 0)) {
                        // JUNK is taken as room only while none is known, but an odml list
                        // replaces it, so a real extended header wins in either order.
                        m_layout.odmlRoom = sub;
                        m_layout.odmlRoomBytes = itemSize;
                        uint8_t dmlh[12];
                        if (Is(item, "LIST") && file.ReadExactly(sub + 12, dmlh, 12) && Is(dmlh, "dmlh")) {
                            m_layout.dmlh = sub + 20;
                            m_headerFrames = Little32(dmlh + 8);
                        }
                    }
                    sub = ChunkEnd(sub, itemSize);
                }
            } else if (Is(head, "idx1") && m_parts.empty()) {
                m_layout.idx1 = chunk;
            }
            // Capped because the pad byte of an odd last chunk may be absent from the file.
            m_endOfLastChunk = std::max(m_endOfLastChunk, std::min(m_fileBytes, ChunkEnd(chunk, size)));
            chunk = ChunkEnd(chunk, size);
        }
        if (m_parts.empty() && (!haveMainHeader || !haveVideo)) {
            return Fail("no video stream in the headers");
        }
        if (part.moviOffset == 0) {
            // An empty range at the part's end: a walk finds nothing and no super index entry can
            // fall inside it.
            part.moviOffset = end;
            part.moviEnd = end;
        }
        m_parts.push_back(part);
        if (part.open) {
            break;
        }
        at = ChunkEnd(at, riffSize);
    }
    if (m_parts.empty()) {
        return Fail("not an AVI file");
    }
    return true;
}

// Tries the standard index, then idx1 for the first part, then the walk. An open part is walked at
// once, or left with no frames when m_walkOpen is off; a closed part without a usable index is
// walked whatever that flag says.
bool AviReader::IndexPart(const File& file, Part& part, size_t partNumber)
{
    if (!part.open) {
        // The part's own standard index, as the super index places it.
        for (size_t entry = 0; entry < m_superIndex.size(); ++entry) {
            const uint64_t at = m_superIndex[entry];
            // Entries are matched to parts by position, not by number: the index must lie within
            // this part's movi range. If it can't be used, the search goes on.
            if (at >= part.moviOffset && at < part.moviEnd && ReadStandardIndex(file, at, m_superIndexBytes[entry], part)) {
                part.indexed = true;
                return true;
            }
        }
        if (partNumber == 0 && m_layout.idx1 != 0 && ReadOldIndex(file, part)) {
            part.indexed = true;
            return true;
        }
    }
    if (part.open && !m_walkOpen) {
        return true;
    }
    WalkChunks(file, part, part.moviOffset + 4);
    return true;
}

// Appends the frames of one ix chunk. Its checks come before the first push_back, so a false
// return leaves m_frames untouched and IndexPart can try another source without duplicates.
bool AviReader::ReadStandardIndex(const File& file, uint64_t at, uint32_t bytes, Part& part)
{
    uint8_t head[32];
    if (!file.ReadExactly(at, head, 32) || !(head[0] == 'i' && head[1] == 'x')) {
        return false;
    }
    const uint32_t size = Little32(head + 4);
    if (size < 24 || at + 8 + static_cast<uint64_t>(size) > m_fileBytes || (bytes != 0 && size + 8 > bytes + 8 && size > bytes)) {
        return false;
    }
    const uint8_t* index = head + 8;
    if (Little16(index) != 2 || index[2] != 0 || index[3] != 1) {
        return false;  // not a plain index of frames
    }
    char chunkId[4];
    std::memcpy(chunkId, index + 8, 4);
    if (!IsVideoChunk(chunkId)) {
        return false;
    }
    const uint32_t entries = std::min<uint32_t>(Little32(index + 4), (size - 24) / 8);
    const uint64_t base = Little64(index + 12);
    if (m_summaryOnly) {
        part.frames = entries;
        return true;
    }
    std::vector<uint8_t> table(static_cast<size_t>(entries) * 8);
    if (!file.ReadExactly(at + 32, table.data(), table.size())) {
        return false;
    }
    const size_t before = m_frames.size();
    for (uint32_t entry = 0; entry < entries; ++entry) {
        const uint8_t* e = table.data() + 8 * entry;
        AviFrame frame;
        frame.offset = base + Little32(e);
        const uint32_t sizeField = Little32(e + 4);
        // The top bit is a flag, not part of the size: 0x80001000 is a frame of 4096 bytes that is
        // not a key frame.
        frame.size = sizeField & ~kNotKeyFrame;
        frame.key = (sizeField & kNotKeyFrame) == 0;
        if (frame.offset < base || frame.offset + frame.size > m_fileBytes) {
            break;  // damaged from here on
        }
        m_frames.push_back(frame);
    }
    // A table cut short by a bad entry still counts as read, so the frames before the damage stay
    // and no other source is tried.
    part.frames = static_cast<int64_t>(m_frames.size() - before);
    return true;
}

// Reads the 16-byte entries of idx1, passing over those of other streams. False comes back before
// a frame is added, so the walk can follow.
bool AviReader::ReadOldIndex(const File& file, Part& part)
{
    uint8_t head[8];
    if (!file.ReadExactly(m_layout.idx1, head, 8) || !Is(head, "idx1")) {
        return false;
    }
    const uint32_t size = Little32(head + 4);
    if (static_cast<uint64_t>(m_layout.idx1) + 8 + size > m_fileBytes) {
        return false;
    }
    std::vector<uint8_t> table(size / 16 * 16);
    if (!file.ReadExactly(m_layout.idx1 + 8, table.data(), table.size())) {
        return false;
    }
    const size_t entries = table.size() / 16;
    // Offsets count from the "movi" type, or, in some writers' files, from the file's start.
    uint64_t base = part.moviOffset;
    for (size_t entry = 0; entry < entries; ++entry) {
        const uint8_t* e = table.data() + 16 * entry;
        if (!IsVideoChunk(reinterpret_cast<const char*>(e))) {
            continue;
        }
        uint8_t found[4];
        const uint64_t offset = Little32(e + 8);
        // The first video entry decides for the whole table: its id must be found where its offset
        // points. The file's start is chosen only if the movi base fails and that one matches.
        if (!(file.ReadExactly(base + offset, found, 4) && std::memcmp(found, e, 4) == 0) &&
            file.ReadExactly(offset, found, 4) && std::memcmp(found, e, 4) == 0) {
            base = 0;
        }
        break;
    }
    const size_t before = m_frames.size();
    for (size_t entry = 0; entry < entries; ++entry) {
        const uint8_t* e = table.data() + 16 * entry;
        if (!IsVideoChunk(reinterpret_cast<const char*>(e))) {
            continue;
        }
        if (m_summaryOnly) {
            ++part.frames;
            continue;
        }
        AviFrame frame;
        // The entry points at the chunk's header, so 8 more bytes reach the data: with movi at
        // 2048 and an offset of 4, the header is at 2052 and the data at 2060.
        frame.offset = base + Little32(e + 8) + 8;
        frame.size = Little32(e + 12);
        frame.key = (Little32(e + 4) & kOldIndexKeyFrame) != 0;
        if (frame.offset + frame.size > m_fileBytes) {
            break;
        }
        m_frames.push_back(frame);
    }
    if (!m_summaryOnly) {
        part.frames = static_cast<int64_t>(m_frames.size() - before);
    }
    return true;
}

// Rebuilds the frame list from the chunks themselves, with one read for each: the header alone in
// summary mode, otherwise with a peek at the data.
void AviReader::WalkChunks(const File& file, Part& part, uint64_t from)
{
    const size_t before = m_frames.size();
    uint8_t buffer[8 + kPeekBytes];
    const size_t peek = m_summaryOnly ? 8 : sizeof buffer;
    for (uint64_t at = from; at + 8 <= part.moviEnd;) {
        const size_t got = file.ReadAt(at, buffer, peek);
        if (got < 8) {
            break;
        }
        const uint32_t size = Little32(buffer + 4);
        if (Is(buffer, "LIST")) {
            // A "rec " list groups chunks: its contents follow its type.
            if (size == kOpenSize || size < 4) {
                break;
            }
            // The list is entered, not skipped: 8 header bytes and 4 of type lead to its first
            // chunk, which is then read like the rest.
            at += 12;
            continue;
        }
        const uint64_t end = at + 8 + static_cast<uint64_t>(size);
        if (size == kOpenSize || end > part.moviEnd || end > m_fileBytes) {
            break;  // the frame being written when the file was cut
        }
        const char* id = reinterpret_cast<const char*>(buffer);
        if (IsVideoChunk(id)) {
            if (m_summaryOnly) {
                ++part.frames;
            } else {
                AviFrame frame;
                frame.offset = at + 8;
                frame.size = size;
                // Looks at no more than the chunk's own data, since the buffer may run on into the
                // next chunk.
                const auto key = IsKeyFrameData(m_video.handler, buffer + 8, std::min<size_t>(size, got - 8));
                // When the data doesn't tell, the first frame of the whole file is taken as a key
                // frame and later ones are not, so that seeking has somewhere to start.
                frame.key = key ? *key : m_frames.empty();
                m_frames.push_back(frame);
            }
        }
        // In an open part this moves the mark past each whole chunk, video or not, which
        // ReadHeaders could not do.
        m_endOfLastChunk = std::max(m_endOfLastChunk, std::min(m_fileBytes, ChunkEnd(at, size)));
        at = ChunkEnd(at, size);
    }
    if (!m_summaryOnly) {
        part.frames = static_cast<int64_t>(m_frames.size() - before);
    }
}

// Pulls the request into range, then steps back one frame at a time: with keys at 0 and 250, 300
// gives 250 and -5 gives 0. An empty list also gives 0.
int64_t AviReader::KeyFrameAtOrBefore(int64_t frame) const
{
    frame = std::clamp<int64_t>(frame, 0, std::max<int64_t>(0, FrameCount() - 1));
    for (int64_t at = frame; at >= 0 && at < FrameCount(); --at) {
        if (m_frames[static_cast<size_t>(at)].key) {
            return at;
        }
    }
    return 0;
}

// Opens the file anew for each call, so the path must still name the file that was indexed. After
// a failed read data may be only partly filled; use it only on true.
bool AviReader::ReadFrame(int64_t frame, std::vector<uint8_t>& data) const
{
    if (frame < 0 || frame >= FrameCount()) {
        return false;
    }
    const AviFrame& entry = m_frames[static_cast<size_t>(frame)];
    const File file(m_path);
    data.resize(entry.size);
    return file.IsOpen() && file.ReadExactly(entry.offset, data.data(), entry.size);
}

// The open part need not be walked: being open already settles the condition as Unfinished. A file
// that can't be opened or parsed gives NotAvi.
AviCondition InspectRecording(const std::string& path)
{
    return AviReader::Summarize(path, false).condition;
}
