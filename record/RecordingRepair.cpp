#include "record/RecordingRepair.h"

#include "record/RecordingNames.h"
#include "record/DiskSync.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>
#include <cstring>
#include <cstdio>

Q_LOGGING_CATEGORY(lcRepair, "lumvex.record.repair")

namespace {

// What an earlier version's repair, cut off itself, left beside a file.
bool IsRepairLeftover(const std::string& name)
{
    const std::string suffix = ".repair";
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
            const ssize_t written = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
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
        if (m_error == 0 && ::fdatasync(m_fd) != 0) {
            m_error = errno;
        }
        return m_error == 0;
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

std::string ChunkId(int stream)
{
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
    PutLittle32(chunk, static_cast<uint32_t>(part.frames * 16));
    const std::string id = ChunkId(reader.HeaderLayout().videoStream);
    for (int64_t frame = part.firstFrame; frame < part.firstFrame + part.frames; ++frame) {
        const AviFrame& entry = reader.Frames()[static_cast<size_t>(frame)];
        PutFourCc(chunk, id.c_str());
        PutLittle32(chunk, entry.key ? kKeyFrameFlag : 0);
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
    PutFourCc(chunk, ("ix" + id.substr(0, 2)).c_str());
    PutLittle32(chunk, static_cast<uint32_t>(24 + part.frames * 8));
    PutLittle16(chunk, 2);  // longs per entry
    chunk.push_back(0);     // sub type
    chunk.push_back(1);     // an index of chunks
    PutLittle32(chunk, static_cast<uint32_t>(part.frames));
    PutFourCc(chunk, id.c_str());
    PutLittle64(chunk, part.moviOffset);
    PutLittle32(chunk, 0);
    for (int64_t frame = part.firstFrame; frame < part.firstFrame + part.frames; ++frame) {
        const AviFrame& entry = reader.Frames()[static_cast<size_t>(frame)];
        PutLittle32(chunk, static_cast<uint32_t>(entry.offset - part.moviOffset));
        PutLittle32(chunk, entry.size | (entry.key ? 0 : kNotKeyFrame));
    }
    return chunk;
}

uint64_t EndOfFrame(const AviFrame& frame)
{
    return frame.offset + frame.size + (frame.size & 1);
}

}  // namespace

RepairOutcome RepairRecording(const std::string& path, std::stop_token stop)
{
    RepairOutcome outcome;
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
        outcome.error = original.st_mode != 0 ? "not a plain file" : std::strerror(errno);
        return outcome;
    }
    AviReader reader;
    if (!reader.Open(path)) {
        outcome.error = "not readable as AVI: " + reader.Error();
        return outcome;
    }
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
    const bool oneOldPart = parts.size() == 1;
    std::vector<uint8_t> index = oneOldPart ? OldIndex(reader, last) : StandardIndex(reader, last);
    // A part's own index lies inside its "movi" list; the old index after it.
    const uint64_t moviEnd = oneOldPart ? framesEnd : framesEnd + index.size();
    const uint64_t fileEnd = framesEnd + index.size();
    const uint32_t superEntry = oneOldPart ? 0 : static_cast<uint32_t>(parts.size() - 1);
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
    if (done && layout.strh != 0) {
        done = file.Write32(layout.strh + 32, static_cast<uint32_t>(total));  // the stream's length
    }
    if (done && oneOldPart && layout.avih != 0) {
        done = file.Write32(layout.avih + 16, static_cast<uint32_t>(total));  // frames of the first part
    }
    if (done && !oneOldPart) {
        // The super index gains the last part's standard index.
        std::vector<uint8_t> entry;
        PutLittle64(entry, framesEnd);
        PutLittle32(entry, static_cast<uint32_t>(index.size()));
        PutLittle32(entry, static_cast<uint32_t>(last.frames));
        done = file.Write(layout.indx + 8 + kSuperIndexHeadBytes + superEntry * kSuperIndexEntryBytes, entry) &&
               file.Write32(layout.indx + 8 + 4, superEntry + 1);
        if (done && layout.dmlh != 0) {
            done = file.Write32(layout.dmlh, static_cast<uint32_t>(total));
        } else if (done && layout.odmlRoom != 0 && layout.odmlRoomBytes >= 12 + 4) {
            // The room the writer kept for the extended header becomes it.
            std::vector<uint8_t> odml;
            PutFourCc(odml, "LIST");
            PutLittle32(odml, layout.odmlRoomBytes);
            PutFourCc(odml, "odml");
            PutFourCc(odml, "dmlh");
            PutLittle32(odml, layout.odmlRoomBytes - 12);
            PutLittle32(odml, static_cast<uint32_t>(total));
            odml.resize(layout.odmlRoomBytes + 8, 0);
            done = file.Write(layout.odmlRoom, odml);
        }
    }
    if (done) {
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
            if (changed < limit && InspectRecording(path) == AviCondition::Unfinished) {
                found.push_back(path);
            }
        }
    }
    return found;
}

RecordingRepairer::RecordingRepairer(std::string recordFolder, std::function<void(const std::string&)> report)
    : m_recordFolder(std::move(recordFolder)),
      m_before(std::chrono::system_clock::now()),
      m_report(std::move(report)),
      m_thread([this](std::stop_token stop) { Run(stop); })
{
}

RecordingRepairer::~RecordingRepairer()
{
    m_thread.request_stop();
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
        const RepairOutcome outcome = RepairRecording(path, stop);
        if (outcome.repaired) {
            ++repaired;
            qCInfo(lcRepair, "repaired %s: %lld frame(s) kept", path.c_str(), static_cast<long long>(outcome.frames));
        } else if (!stop.stop_requested()) {
            ++failed;
            qCWarning(lcRepair, "cannot repair %s: %s", path.c_str(), outcome.error.c_str());
        }
    }
    if ((repaired > 0 || failed > 0) && m_report) {
        std::string summary = TrText("RecordingRepair", "已修复%n个上次未正常结束的录像文件", nullptr, repaired);
        if (failed > 0) {
            summary += TrText("RecordingRepair", "，%n个无法修复（详见日志）", nullptr, failed);
        }
        m_report(summary);
    }
    m_finished = true;
}
