#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the headers of an AVI file say about how it ended.
enum class AviCondition {
    Complete,    // every RIFF chunk closed, the index written
    Unfinished,  // being written, or cut off while it was: a part left open
    NotAvi,
};

// The video stream of an AVI file, from its stream header and format.
struct AviVideo {
    std::string handler;          // the stream header's codec, "XVID"
    uint32_t compression = 0;     // the format's codec tag (usually the same)
    int width = 0;
    int height = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t scale = 0;           // frames per second = rate / scale
    uint32_t rate = 0;
    std::vector<uint8_t> extradata;  // what the format holds past its 40 bytes

    double FramesPerSecond() const { return scale > 0 && rate > 0 ? static_cast<double>(rate) / scale : 0; }
};

// One frame of the video stream: where its data lies in the file.
struct AviFrame {
    uint64_t offset = 0;  // of the data, past the chunk's own header
    uint32_t size = 0;
    bool key = false;
};

// The one reader of the recordings, for the review, the exports, repair and
// recycling alike. It knows OpenDML's extensions, so files past 1 GiB (a
// first RIFF chunk, then "AVIX" ones, each with an index of its own, a super
// index and the total in the header) are read whole, and it reads files that
// are still being written or were cut off by a crash: a part without an index
// is walked chunk by chunk up to the last whole frame.
//
// Everything in the recording folder is outside input: a damaged, hostile or
// truncated file gives an error or fewer frames, never a throw, an overflow
// or a read outside the file.
class AviReader {
public:
    AviReader() = default;

    // Headers only (a few small reads, whatever the file's size): condition,
    // stream and frame count. The count of a file with an open part needs
    // that part walked; `walkOpenPart` false leaves it out (frames then
    // counts what the closed parts' indexes hold).
    struct Summary {
        AviCondition condition = AviCondition::NotAvi;
        AviVideo video;
        int64_t frames = 0;
        uint64_t fileBytes = 0;
        int parts = 0;  // RIFF chunks: 1 up to about 1 GiB
    };
    static Summary Summarize(const std::string& path, bool walkOpenPart = true);

    // Opens the file and builds its frame index. False when it is not an AVI
    // file we can read (Error() says why, in English, for the log).
    bool Open(const std::string& path);

    AviCondition Condition() const { return m_condition; }
    const AviVideo& Video() const { return m_video; }
    const std::vector<AviFrame>& Frames() const { return m_frames; }
    int64_t FrameCount() const { return static_cast<int64_t>(m_frames.size()); }
    int Parts() const { return static_cast<int>(m_parts.size()); }
    uint64_t FileBytes() const { return m_fileBytes; }
    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

    // The key frame at or before `frame` (0 when none is known to be one).
    int64_t KeyFrameAtOrBefore(int64_t frame) const;
    // Reads frame `frame`'s data; false when it lies outside the file.
    bool ReadFrame(int64_t frame, std::vector<uint8_t>& data) const;
    // Where the last whole chunk of the file ends: what a repair keeps.
    uint64_t EndOfLastChunk() const { return m_endOfLastChunk; }

    // A RIFF chunk of the file and its "movi" list.
    struct Part {
        uint64_t riffOffset = 0;
        uint64_t moviOffset = 0;  // of the list's "movi" type, as idx1 counts
        uint64_t moviEnd = 0;     // where its chunks end (the file's end for an open one)
        bool open = false;        // its size was never written
        bool indexed = false;     // its frames came from an index
        int64_t firstFrame = 0;
        int64_t frames = 0;
    };
    const std::vector<Part>& PartList() const { return m_parts; }
    // Offsets of the header fields a repair or a check needs; 0 when absent.
    struct Layout {
        uint64_t avih = 0;          // the main header's data
        uint64_t strh = 0;          // the video stream header's data
        uint64_t indx = 0;          // the super index chunk (its header)
        uint32_t indxBytes = 0;     // its size, reserved room included
        uint64_t odmlRoom = 0;      // where the extended header is or may go (a LIST or a JUNK chunk)
        uint32_t odmlRoomBytes = 0;
        uint64_t dmlh = 0;          // the extended header's data
        uint64_t idx1 = 0;          // the first part's old-style index (its header)
        int videoStream = 0;
    };
    const Layout& HeaderLayout() const { return m_layout; }

private:
    class File;
    AviReader(bool summaryOnly, bool walkOpen) : m_summaryOnly(summaryOnly), m_walkOpen(walkOpen) {}
    bool ReadHeaders(const File& file);
    bool IndexPart(const File& file, Part& part, size_t partNumber);
    bool ReadStandardIndex(const File& file, uint64_t at, uint32_t bytes, Part& part);
    bool ReadOldIndex(const File& file, Part& part);
    void WalkChunks(const File& file, Part& part, uint64_t from);
    bool IsVideoChunk(const char id[4]) const;
    bool Fail(const std::string& error);

    std::string m_path;
    std::string m_error;
    AviCondition m_condition = AviCondition::NotAvi;
    AviVideo m_video;
    Layout m_layout;
    uint64_t m_fileBytes = 0;
    uint64_t m_endOfLastChunk = 0;
    int64_t m_headerFrames = 0;   // what dmlh (or avih for one part) says
    std::vector<uint64_t> m_superIndex;  // offsets of the parts' standard indexes
    std::vector<uint32_t> m_superIndexBytes;
    std::vector<Part> m_parts;
    std::vector<AviFrame> m_frames;
    bool m_summaryOnly = false;
    bool m_walkOpen = true;
};

// Whether a frame of this codec is a key frame, from its data (MPEG-4 Part 2,
// MPEG-1, JPEG); nullopt for codecs whose data does not say it simply.
std::optional<bool> IsKeyFrameData(const std::string& handler, const uint8_t* data, size_t size);

// The condition alone, as repair and the tests ask it.
AviCondition InspectRecording(const std::string& path);
