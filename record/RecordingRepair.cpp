/*
 * Finds recordings that were cut off before they were closed and completes them in place, without
 * a copy. The layout is read from the file, an index is built in memory from the frames found, and
 * Patcher writes it behind the last whole frame or cluster. RepairRecording hands Matroska paths
 * to RepairMatroska and treats the others as AVI; both write the sizes that make the file read as
 * whole last. RecordingRepairer runs the search and the repairs on a thread of its own, passes
 * over files that still change, and reports a summary at the end.
 */
#include "record/RecordingRepair.h"

#include "record/RecordingNames.h"
#include "record/DiskSync.h"
#include "record/EventFile.h"
#include "record/MatroskaIndex.h"
#include "record/MatroskaWriter.h"
#include "record/TimeMap.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>
#include <cstring>
#include <cstdio>

Q_LOGGING_CATEGORY(lcRepair, "lumvex.record.repair")

namespace {

// What an earlier version's repair, cut off itself, left beside a file.
bool IsRepairLeftover(const std::string& name)
{
    const std::string suffix = ".repair";
    // Matches names such as ".14：03：22 #1.avi.repair". The middle must be a recording's name
    // because FindUnfinishedRecordings deletes what matches, and the length test comes first so
    // that the subtractions below cannot wrap.
    return name.size() > suffix.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           IsRecordingFileName(name.substr(1, name.size() - suffix.size() - 1));
}

constexpr uint32_t kKeyFrameFlag = 0x10;          // AVIIF_KEYFRAME, in the old index
constexpr uint32_t kNotKeyFrame = 0x80000000u;   // in a standard index's sizes
constexpr size_t kSuperIndexEntryBytes = 16;
constexpr size_t kSuperIndexHeadBytes = 24;      // after the chunk header

void PutLittle16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittle32(std::vector<uint8_t>& out, uint32_t value)
{
    // Lowest byte first, as RIFF stores its numbers: 16 becomes 10 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void PutLittle64(std::vector<uint8_t>& out, uint64_t value)
{
    PutLittle32(out, static_cast<uint32_t>(value));
    PutLittle32(out, static_cast<uint32_t>(value >> 32));
}

void PutFourCc(std::vector<uint8_t>& out, const char* text)
{
    out.insert(out.end(), text, text + 4);
}

// A file opened for its repair: every write reaches the file or is an error.
class Patcher {
public:
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps the open from hanging on
    // a pipe. A failure shows only in IsOpen; the caller reads errno right after.
    explicit Patcher(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {}
    ~Patcher()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int Error() const { return m_error; }

    bool Write(uint64_t at, const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size() && m_error == 0) {
            // pwrite may take only part of the bytes, so the loop goes on from where it stopped.
            // An interrupted call is repeated.
            const ssize_t written = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // A write of 0 bytes sets no errno; it counts as EIO so that the loop cannot spin
                // forever.
                m_error = written < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(written);
        }
        return m_error == 0;
    }
    bool Write32(uint64_t at, uint32_t value)
    {
        std::vector<uint8_t> bytes;
        PutLittle32(bytes, value);
        return Write(at, bytes);
    }
    bool Truncate(uint64_t size)
    {
        if (m_error == 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            m_error = errno;
        }
        return m_error == 0;
    }
    bool Sync()
    {
        // Used between steps as a barrier: what was written before it is on the disk before the
        // next step begins.
        if (m_error == 0 && ::fdatasync(m_fd) != 0) {
            m_error = errno;
        }
        return m_error == 0;
    }

private:
    int m_fd = -1;
    // The first error met. Once it is set, Write, Truncate and Sync do nothing more and return
    // false, so a chain of calls reports its first cause.
    int m_error = 0;
};

std::string ChunkId(int stream)
{
    // Two digits, two letters and the closing zero fill the five bytes exactly; the clamp keeps
    // the number at two digits. Stream 0 gives "00dc".
    char id[5];
    std::snprintf(id, sizeof id, "%02ddc", std::clamp(stream, 0, 99));
    return id;
}

// The old-style index of a file in one part: an entry per frame, offsets
// from the "movi" type.
std::vector<uint8_t> OldIndex(const AviReader& reader, const AviReader::Part& part)
{
    std::vector<uint8_t> chunk;
    PutFourCc(chunk, "idx1");
    // Each entry is 16 bytes: id, flags, offset and size.
    PutLittle32(chunk, static_cast<uint32_t>(part.frames * 16));
    const std::string id = ChunkId(reader.HeaderLayout().videoStream);
    for (int64_t frame = part.firstFrame; frame < part.firstFrame + part.frames; ++frame) {
        const AviFrame& entry = reader.Frames()[static_cast<size_t>(frame)];
        PutFourCc(chunk, id.c_str());
        PutLittle32(chunk, entry.key ? kKeyFrameFlag : 0);
        // `entry.offset` is where the frame's data begins, and this index wants its chunk header,
        // 8 bytes earlier. With "movi" at 4000 and data at 4012 the entry says 4, right after the
        // type.
        PutLittle32(chunk, static_cast<uint32_t>(entry.offset - 8 - part.moviOffset));
        PutLittle32(chunk, entry.size);
    }
    return chunk;
}

// A part's standard index (OpenDML): offsets from the "movi" type too.
std::vector<uint8_t> StandardIndex(const AviReader& reader, const AviReader::Part& part)
{
    std::vector<uint8_t> chunk;
    const std::string id = ChunkId(reader.HeaderLayout().videoStream);
    // The index of stream 0 is named "ix00", from the first two characters of its chunk id.
    PutFourCc(chunk, ("ix" + id.substr(0, 2)).c_str());
    // The size leaves out the 8 bytes of id and size: 24 bytes of fixed fields, then 8 per frame.
    // Three frames give 48.
    PutLittle32(chunk, static_cast<uint32_t>(24 + part.frames * 8));
    PutLittle16(chunk, 2);  // longs per entry
    chunk.push_back(0);     // sub type
    chunk.push_back(1);     // an index of chunks
    PutLittle32(chunk, static_cast<uint32_t>(part.frames));
    PutFourCc(chunk, id.c_str());
    // The base that the entries below are counted from; being 64 bits wide, it lets the 32-bit
    // offsets serve in parts far into a large file.
    PutLittle64(chunk, part.moviOffset);
    PutLittle32(chunk, 0);
    for (int64_t frame = part.firstFrame; frame < part.firstFrame + part.frames; ++frame) {
        const AviFrame& entry = reader.Frames()[static_cast<size_t>(frame)];
        // Points at the frame's data, not at its chunk header as the old index does: with "movi"
        // at 4000 and data at 4012 it is 12.
        PutLittle32(chunk, static_cast<uint32_t>(entry.offset - part.moviOffset));
        // The top bit marks a frame that is not a key frame, the opposite sense of the old index's
        // flag, so only 31 bits are left for the size.
        PutLittle32(chunk, entry.size | (entry.key ? 0 : kNotKeyFrame));
    }
    return chunk;
}

uint64_t EndOfFrame(const AviFrame& frame)
{
    // RIFF chunks begin on even offsets, so an odd size is followed by a padding byte: 5 bytes at
    // 100 end at 106.
    return frame.offset + frame.size + (frame.size & 1);
}

// EBML as Matroska writes it: ids with their marker, sizes in 8 bytes where
// they are patched, unsigned numbers in as few bytes as they need.
void PutId(std::vector<uint8_t>& out, uint32_t id)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Leading zero bytes are dropped, so 0xF7 takes one byte, 0x53AC two and 0x1C53BB6B four.
        if ((id >> shift) != 0 || shift == 0) {
            out.push_back(static_cast<uint8_t>(id >> shift));
        }
    }
}

void PutSize8(std::vector<uint8_t>& out, uint64_t size)
{
    // The first byte says that the size is 8 bytes long, which leaves 7 for the value. 300 becomes
    // 01 00 00 00 00 00 01 2C.
    out.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(size >> shift));
    }
}

void PutUnsigned(std::vector<uint8_t>& out, uint32_t id, uint64_t value)
{
    int length = 1;
    // Counts the bytes the value needs, at least one even for zero. 300 needs two, so the id is
    // followed by 82 01 2C.
    while (length < 8 && (value >> (8 * length)) != 0) {
        ++length;
    }
    PutId(out, id);
    out.push_back(static_cast<uint8_t>(0x80 | length));
    for (int index = length - 1; index >= 0; --index) {
        out.push_back(static_cast<uint8_t>(value >> (8 * index)));
    }
}

void PutMaster(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& contents)
{
    // The contents must be finished before this call, since their size goes in front of them;
    // nested elements are therefore built from the inside out.
    PutId(out, id);
    PutSize8(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
}

// The index: a cue for every key frame of the picture track.
std::vector<uint8_t> CuesOf(const MatroskaLayout& layout)
{
    std::vector<uint8_t> points;
    for (const MatroskaBlock& block : layout.blocks) {
        if (block.track != layout.videoTrack || !block.key) {
            continue;
        }
        std::vector<uint8_t> position;
        PutUnsigned(position, 0xF7, block.track);
        // Cluster positions are counted from the start of the segment's data, not from the start
        // of the file.
        PutUnsigned(position, 0xF1, block.clusterOffset - layout.segmentDataAt);
        PutUnsigned(position, 0xF0, block.blockOffset);
        std::vector<uint8_t> point;
        // The number is written unsigned, so a time below zero is raised to 0 and does not wrap to
        // a huge one.
        PutUnsigned(point, 0xB3, static_cast<uint64_t>(std::max<int64_t>(block.time, 0)));
        PutMaster(point, 0xB7, position);
        PutMaster(points, 0xBB, point);
    }
    std::vector<uint8_t> cues;
    PutMaster(cues, 0x1C53BB6B, points);
    return cues;
}

// The seek head naming the header elements and the index, filling the room
// kept for it with a void element; empty when it does not fit.
std::vector<uint8_t> SeekHeadOf(const MatroskaLayout& layout, uint64_t cuesAt)
{
    std::vector<std::pair<uint32_t, uint64_t>> targets;
    for (const auto& [id, at] : layout.headers) {
        if (id == 0x1549A966 || id == 0x1654AE6B || id == 0x1254C367) {
            targets.emplace_back(id, at);
        }
    }
    // The index is not in the file yet, so its place comes from the caller, who must write it
    // exactly there.
    targets.emplace_back(0x1C53BB6B, cuesAt);
    std::vector<uint8_t> seeks;
    for (const auto& [id, at] : targets) {
        std::vector<uint8_t> seek;
        seek.push_back(0x53);
        seek.push_back(0xAB);
        // 0x84 is a size of four bytes. The id is then written in full as data, which suits the
        // ids in `targets`, all of them four bytes long.
        seek.push_back(0x84);
        for (int shift = 24; shift >= 0; shift -= 8) {
            seek.push_back(static_cast<uint8_t>(id >> shift));
        }
        PutUnsigned(seek, 0x53AC, at - layout.segmentDataAt);
        PutMaster(seeks, 0x4DBB, seek);
    }
    std::vector<uint8_t> head;
    PutMaster(head, 0x114D9B74, seeks);
    const uint64_t room = layout.headRoomEnd - layout.headRoomAt;
    if (head.size() == room) {
        return head;
    }
    // The filler takes at least 9 bytes, one for its id and eight for its size. A gap of 1 to 8
    // bytes cannot be filled, so that counts as not fitting.
    if (head.size() + 9 > room) {
        return {};
    }
    head.push_back(0xEC);
    // The filler's id is already counted in head.size(). With a room of 200 and a head of 120 the
    // size is 200 - 121 - 8 = 71, and the result is 200 bytes long.
    PutSize8(head, room - head.size() - 8);
    head.resize(static_cast<size_t>(room), 0);
    return head;
}

// The event file's last lines as the writer would have closed it: the last
// picture's time (from its place in the file against the last one mapped)
// and the runs of its times. Left alone when it says so already.
void CompleteEventFile(const std::string& recording, const MatroskaLayout& layout)
{
    const std::string path = EventFilePath(recording);
    const auto contents = ReadEventFile(path);
    const int64_t frames = layout.VideoBlocks();
    // Without a mapped time there is nothing to reckon the last picture's wall clock from, so the
    // file stays as it is.
    if (!contents || contents->timeMap.empty() || frames <= 0) {
        return;
    }
    // Indexed by picture number, counting the blocks of the picture track in file order.
    std::vector<int64_t> positions;
    for (const MatroskaBlock& block : layout.blocks) {
        if (block.track == layout.videoTrack) {
            positions.push_back(block.timeMs);
        }
    }
    std::vector<TimePoint> map = contents->timeMap;
    const TimePoint last = map.back();
    std::string lines;
    // The mapped picture must exist in the recording, because its number is used as an index
    // below.
    if (last.first < frames - 1 && last.first >= 0 && last.first < static_cast<int64_t>(positions.size())) {
        const int64_t frame = frames - 1;
        // If picture 90 was mapped at wall time W and lies at 6000 ms, a last picture at 6600 ms
        // gets W + 600. The lower bound of 0 keeps the wall clock from running backwards.
        const int64_t wallMs = last.second + std::max<int64_t>(0, positions.back() - positions[static_cast<size_t>(last.first)]);
        lines += TimeLine(frame, wallMs, positions.back());
        // Added to the map as well, so that the runs written below reach the last picture.
        map.emplace_back(frame, wallMs);
    }
    // O_APPEND puts the new lines at the end, while pread still reads from the start.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (64 << 20)) {
        text.resize(static_cast<size_t>(info.st_size));
        // Cut to what was really read; a failed read leaves the text empty.
        text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::pread(fd, text.data(), text.size(), 0))));
    }
    // Range lines are added only when the text has none, so another repair does not write them
    // twice.
    if (text.find("\nrange\t") == std::string::npos) {
        for (const auto& [low, high] : RunsOf(map)) {
            lines += RangeLine(low, high);
        }
    }
    if (!text.empty() && text.back() != '\n') {
        lines.insert(0, "\n");  // a line the crash cut off ends here
    }
    // One write for all the lines. Its failure is not passed on: the repair of the recording goes
    // ahead without it.
    if (!lines.empty() && ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size())) {
        ::fdatasync(fd);
    }
    ::close(fd);
}

}  // namespace

MatroskaRepairOutcome RepairMatroska(const std::string& path, std::stop_token stop)
{
    MatroskaRepairOutcome outcome;
    switch (InspectMatroska(path)) {
    case MatroskaCondition::Complete: outcome.error = "the file is complete"; return outcome;
    case MatroskaCondition::NotMatroska: outcome.error = "not a Matroska file"; return outcome;
    case MatroskaCondition::Unfinished: break;
    }
    // Kept from before the first write, to put the file's times back at the end.
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
        outcome.error = "not a plain file";
        return outcome;
    }
    const MatroskaLayout layout = ReadMatroskaLayout(path, true);
    // The segment's size is patched with an 8-byte field, so the field in the file must have that
    // length; any other would damage what follows it.
    if (!layout.readable || layout.endOfClusters == 0 || layout.videoTrack == 0 || layout.segmentSizeLength != 8) {
        outcome.error = layout.readable ? "nothing recorded in it, or not laid out as our recordings are" : layout.error;
        return outcome;
    }
    // The last look at `stop`: once writing has begun it runs to its end.
    if (stop.stop_requested()) {
        outcome.error = "stopped";
        return outcome;
    }
    const std::vector<uint8_t> cues = CuesOf(layout);
    // The index goes right at the end of the clusters, so its place is known before anything is
    // written. A head that does not fit ends the repair with the file untouched.
    const std::vector<uint8_t> seekHead = SeekHeadOf(layout, layout.endOfClusters);
    if (seekHead.empty()) {
        outcome.error = "no room at its start to name the index";
        return outcome;
    }
    CompleteEventFile(path, layout);
    Patcher file(path);
    if (!file.IsOpen()) {
        outcome.error = std::string("cannot open it for writing: ") + std::strerror(errno);
        return outcome;
    }
    // The index after the last whole cluster first, then where it is, the
    // segment's size last: until then the file still reads as cut off.
    std::vector<uint8_t> size;
    // Counted from the start of the segment's data to the end of the index: data at 60, clusters
    // ending at 10060 and 500 bytes of index give 10500.
    PutSize8(size, layout.endOfClusters + cues.size() - layout.segmentDataAt);
    // The chain stops at the first step that fails. Each Sync puts its step on the disk before the
    // next, so the head does not name an index that is not there yet.
    const bool done = file.Truncate(layout.endOfClusters) && file.Write(layout.endOfClusters, cues) && file.Sync() &&
                      file.Write(layout.headRoomAt, seekHead) && file.Sync() &&
                      file.Write(layout.segmentSizeAt, size) && file.Sync();
    if (!done) {
        outcome.error = std::string("the index could not be written: ") + std::strerror(file.Error());
        file.Truncate(layout.endOfClusters);
        return outcome;
    }
    // Put back after the last write, since writing moves the modification time.
    const timespec times[2] = {original.st_atim, original.st_mtim};
    ::futimens(file.Fd(), times);
    outcome.repaired = true;
    // Counts the blocks of all tracks, sound included; RepairRecording counts the pictures
    // separately.
    outcome.packets = static_cast<int64_t>(layout.blocks.size());
    return outcome;
}

RepairOutcome RepairRecording(const std::string& path, std::stop_token stop)
{
    RepairOutcome outcome;
    if (IsMatroskaPath(path)) {
        const MatroskaRepairOutcome repaired = RepairMatroska(path, stop);
        outcome.repaired = repaired.repaired;
        outcome.error = repaired.error;
        if (repaired.repaired) {
            // The outcome above counts blocks of every track, so the repaired file is read again
            // for its pictures alone.
            outcome.frames = ReadMatroskaLayout(path, true).VideoBlocks();
        }
        return outcome;
    }
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
        // `original` starts zeroed, so a mode of 0 means that lstat itself failed and errno holds
        // the reason.
        outcome.error = original.st_mode != 0 ? "not a plain file" : std::strerror(errno);
        return outcome;
    }
    AviReader reader;
    if (!reader.Open(path)) {
        outcome.error = "not readable as AVI: " + reader.Error();
        return outcome;
    }
    // A file that is whole already counts as repaired and is not written to.
    if (reader.Condition() == AviCondition::Complete) {
        outcome.repaired = true;
        outcome.frames = reader.FrameCount();
        return outcome;
    }
    if (stop.stop_requested()) {
        outcome.error = "stopped";
        return outcome;
    }
    const auto& parts = reader.PartList();
    const AviReader::Layout& layout = reader.HeaderLayout();
    const AviReader::Part last = parts.back();
    if (!last.open) {
        // Closed, with something after it or without an index: not how a
        // killed recorder leaves a file, and nothing to make whole here.
        outcome.error = "not cut off the way a recorder leaves a file";
        return outcome;
    }
    // The file ends with its last whole frame: a frame torn by the crash,
    // and any index a repair cut off itself left, go.
    const uint64_t framesEnd = last.frames > 0 ? EndOfFrame(reader.Frames().back()) : last.moviOffset + 4;
    // A file of one part gets the old index. With several parts the last gets a standard index of
    // its own, and the super index an entry for it.
    const bool oneOldPart = parts.size() == 1;
    std::vector<uint8_t> index = oneOldPart ? OldIndex(reader, last) : StandardIndex(reader, last);
    // A part's own index lies inside its "movi" list; the old index after it.
    const uint64_t moviEnd = oneOldPart ? framesEnd : framesEnd + index.size();
    // For 100 frames the old index is 8 + 1600 = 1608 bytes and lies behind "movi"; a standard one
    // is 32 + 800 = 832 bytes and is counted in it.
    const uint64_t fileEnd = framesEnd + index.size();
    // The last part's slot, counted from 0 after those of the parts before it: with three parts it
    // is slot 2.
    const uint32_t superEntry = oneOldPart ? 0 : static_cast<uint32_t>(parts.size() - 1);
    // With three parts the head and three entries need 24 + 3 * 16 = 72 bytes. This is checked
    // before the file is opened for writing, so a refusal changes nothing.
    const bool superIndexRoom =
        oneOldPart || (layout.indx != 0 && kSuperIndexHeadBytes + (superEntry + 1) * kSuperIndexEntryBytes <= layout.indxBytes);
    if (!superIndexRoom) {
        outcome.error = "no room left in the super index for its last part";
        return outcome;
    }

    Patcher file(path);
    if (!file.IsOpen()) {
        outcome.error = std::string("cannot open it for writing: ") + std::strerror(errno);
        return outcome;
    }
    // In the order that keeps a repair cut off itself harmless: the index
    // beyond the frames first, then the counts, the sizes last. Until the
    // part's size is written the file still reads as cut off, and the next
    // repair starts again from its last frame.
    bool done = file.Truncate(framesEnd) && file.Write(framesEnd, index) && file.Sync();
    const int64_t total = reader.FrameCount();
    // An offset of 0 means that there is no such header to patch, and the step is passed over.
    if (done && layout.strh != 0) {
        done = file.Write32(layout.strh + 32, static_cast<uint32_t>(total));  // the stream's length
    }
    // Left alone when there are several parts: the count is that of the first part, and the repair
    // is of the last.
    if (done && oneOldPart && layout.avih != 0) {
        done = file.Write32(layout.avih + 16, static_cast<uint32_t>(total));  // frames of the first part
    }
    if (done && !oneOldPart) {
        // The super index gains the last part's standard index.
        std::vector<uint8_t> entry;
        // The offset is counted from the start of the file, and the size takes in the index's own
        // 8-byte header. The three fields fill one 16-byte slot.
        PutLittle64(entry, framesEnd);
        PutLittle32(entry, static_cast<uint32_t>(index.size()));
        PutLittle32(entry, static_cast<uint32_t>(last.frames));
        // The entry goes in before the count that takes it in. Past the 8-byte chunk header and
        // the 24-byte head, slot 2 lies at indx + 64, and the count becomes 3.
        done = file.Write(layout.indx + 8 + kSuperIndexHeadBytes + superEntry * kSuperIndexEntryBytes, entry) &&
               file.Write32(layout.indx + 8 + 4, superEntry + 1);
        if (done && layout.dmlh != 0) {
            // Here the frames of all parts are counted, not just those of the first.
            done = file.Write32(layout.dmlh, static_cast<uint32_t>(total));
        } else if (done && layout.odmlRoom != 0 && layout.odmlRoomBytes >= 12 + 4) {
            // The room the writer kept for the extended header becomes it.
            std::vector<uint8_t> odml;
            PutFourCc(odml, "LIST");
            PutLittle32(odml, layout.odmlRoomBytes);
            PutFourCc(odml, "odml");
            PutFourCc(odml, "dmlh");
            // The room's size leaves out its own 8-byte header; "odml" and the header of "dmlh"
            // take 12 bytes of it. A room of 260 leaves 248.
            PutLittle32(odml, layout.odmlRoomBytes - 12);
            PutLittle32(odml, static_cast<uint32_t>(total));
            // Zeros fill the rest, so the new list covers the old room exactly and the data after
            // it keeps its place.
            odml.resize(layout.odmlRoomBytes + 8, 0);
            done = file.Write(layout.odmlRoom, odml);
        }
    }
    if (done) {
        // The list's size stands just before its "movi" type and is counted from that type; the
        // RIFF size leaves out its own 8-byte header.
        done = file.Write32(last.moviOffset - 4, static_cast<uint32_t>(moviEnd - last.moviOffset)) &&
               file.Write32(last.riffOffset + 4, static_cast<uint32_t>(fileEnd - last.riffOffset - 8)) && file.Sync();
    }
    if (!done) {
        outcome.error = std::string("the index could not be written: ") + std::strerror(file.Error());
        // As it was: the frames are all there, the next start tries again.
        file.Truncate(framesEnd);
        return outcome;
    }
    // The repaired file keeps the time it was last recorded into.
    const timespec times[2] = {original.st_atim, original.st_mtim};
    ::futimens(file.Fd(), times);
    outcome.repaired = true;
    outcome.frames = total;
    return outcome;
}

std::vector<std::string> FindUnfinishedRecordings(const std::string& recordFolder,
                                                  std::chrono::system_clock::time_point before)
{
    std::vector<std::string> found;
    if (recordFolder.empty()) {
        return found;
    }
    const std::string root = recordFolder.back() == '/' ? recordFolder : recordFolder + '/';
    // In nanoseconds since the epoch, the same unit the modification times are turned into below.
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    for (const std::string& day : SortedEntries(root, true)) {
        if (!IsDayFolderName(day)) {
            continue;
        }
        const std::string folder = root + day + '/';
        for (const std::string& name : SortedEntries(folder, false)) {
            const std::string path = folder + name;
            if (IsRepairLeftover(name)) {
                // A repair that was cut off itself: the original is still there.
                ::unlink(path.c_str());
                continue;
            }
            struct stat info {};
            if (!IsRecordingFileName(name) || ::stat(path.c_str(), &info) != 0) {
                continue;
            }
            const auto changed = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            const bool unfinished = IsMatroskaPath(name) ? InspectMatroska(path) == MatroskaCondition::Unfinished
                                                         : InspectRecording(path) == AviCondition::Unfinished;
            // Files changed at or after `before` are left out, even when unfinished: they may be
            // recordings in progress.
            if (changed < limit && unfinished) {
                found.push_back(path);
            }
        }
    }
    return found;
}

// The thread starts within the initializers and Run reads the other members, so those must be
// declared ahead of `m_thread`. `m_before` is the moment of construction, which keeps files
// written later out of the search.
RecordingRepairer::RecordingRepairer(std::string recordFolder, std::function<void(const std::string&)> report,
                                     std::chrono::milliseconds stillFor)
    : m_recordFolder(std::move(recordFolder)),
      m_stillFor(stillFor),
      m_before(std::chrono::system_clock::now()),
      m_report(std::move(report)),
      m_thread([this](std::stop_token stop) { Run(stop); })
{
}

RecordingRepairer::~RecordingRepairer()
{
    // Run looks at this before each file and StandsStill wakes from its wait; a file whose writing
    // has begun is still finished.
    m_thread.request_stop();
}

bool RecordingRepairer::StandsStill(const std::string& path, std::stop_token stop) const
{
    // Gives the modification time and fills `info`, whose size is compared later. When stat fails
    // the time is the earliest possible, so the file counts as long unchanged.
    const auto lastChange = [&path](struct stat& info) {
        return ::stat(path.c_str(), &info) == 0
                   ? std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)))
                   : std::chrono::system_clock::time_point::min();
    };
    struct stat first {};
    const auto changed = lastChange(first);
    if (changed + m_stillFor <= std::chrono::system_clock::now()) {
        return true;
    }
    std::mutex mutex;
    // Nobody notifies this: it serves as a sleep that a stop request can end. The predicate stays
    // false so that a chance wakeup does not cut it short. With a limit of 10 s and a change 4 s
    // ago it waits 6 s.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, stop, changed + m_stillFor, [] { return false; });
    struct stat then {};
    // The size is compared as well as the time, so growth shows even if the time reads the same.
    return !stop.stop_requested() && lastChange(then) == changed && then.st_size == first.st_size;
}

void RecordingRepairer::Run(std::stop_token stop)
{
    const auto unfinished = FindUnfinishedRecordings(m_recordFolder, m_before);
    int repaired = 0;
    int failed = 0;
    for (const std::string& path : unfinished) {
        if (stop.stop_requested()) {
            break;
        }
        if (!StandsStill(path, stop)) {
            // StandsStill also returns false on a stop, which says nothing about the file, so no
            // message is logged then.
            if (!stop.stop_requested()) {
                qCInfo(lcRepair, "left %s alone: it is still being written (another recorder?)", path.c_str());
            }
            continue;
        }
        const RepairOutcome outcome = RepairRecording(path, stop);
        if (outcome.repaired) {
            ++repaired;
            qCInfo(lcRepair, "repaired %s: %lld frame(s) kept", path.c_str(), static_cast<long long>(outcome.frames));
        } else if (!stop.stop_requested()) {
            ++failed;
            qCWarning(lcRepair, "cannot repair %s: %s", path.c_str(), outcome.error.c_str());
        }
    }
    // Called on the repair thread, so the receiver must be ready for that. With nothing repaired
    // and nothing failed there is no report.
    if ((repaired > 0 || failed > 0) && m_report) {
        std::string summary = TrText("RecordingRepair", "已修复%n个上次未正常结束的录像文件", nullptr, repaired);
        if (failed > 0) {
            summary += TrText("RecordingRepair", "，%n个无法修复（详见日志）", nullptr, failed);
        }
        m_report(summary);
    }
    // Set last, after the report has returned, and also when a stop ended the loop early.
    m_finished = true;
}
