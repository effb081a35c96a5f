#pragma once

#include "camera/YuvFrame.h"
#include "record/DiskSync.h"
#include "record/FileOutput.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
class PixelConverter;

// Routes libavcodec's and libavformat's own messages to our log, once.
void QuietLibav();

// The recording codecs, best first: the first one that opens is used.
const std::vector<std::string>& RecordingCodecs();

// A file started from memory and ended, whose index and headers are still to
// be written: on a slow disk that takes longer than a camera's buffers last,
// so it is done on a thread of its own. Finished when destroyed, if not before.
class EndedFile {
public:
    ~EndedFile();
    EndedFile(const EndedFile&) = delete;
    EndedFile& operator=(const EndedFile&) = delete;

    // Writes the index and the headers and closes the file; false when that failed.
    bool Finish();
    const std::string& Path() const { return m_path; }
    // errno of the failure, 0 when none.
    int Error() const { return m_errno; }

private:
    friend class RecordingWriter;
    EndedFile() = default;

    std::string m_path;
    AVFormatContext* m_format = nullptr;
    std::unique_ptr<FileOutput> m_output;
    std::shared_ptr<DiskSync::Handle> m_sync;
    std::deque<AVPacket*> m_backlog;  // stamped, not written yet
    int m_errno = 0;
};

// Writes one AVI file with libavformat and libavcodec. Every encoded frame is
// handed to the operating system before Write returns, so a killed process
// loses nothing it encoded; the disk sync follows within a few seconds
// (DiskSync). A write the system refused is reported, never counted: once one
// fails, or a sync of what it had taken, the file is given up as it stands
// (readable up to there, repaired at the next start) and the writer is
// closed. A picture of another size than the file's is scaled to it: the file
// goes on, whatever a source delivers.
class RecordingWriter {
public:
    RecordingWriter();
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    enum class OpenResult {
        Opened,
        NameTaken,      // a file of that name exists: it is never replaced
        CannotCreate,   // the folder refused the file (errno in Error())
        CodecUnusable,  // this codec cannot write this size or rate here
    };

    // Creates `path` and prepares the encoder for `fourcc` (one of RecordingCodecs()).
    OpenResult Open(const std::string& path, const std::string& fourcc, double framesPerSecond, int width,
                    int height);
    // Prepares the encoder without a file, for recording on motion: what is
    // encoded stays in memory, from the newest key frame that lies at least
    // `keepMs` before the newest frame (by the frames' wall clock), so that a
    // file started later begins that long before. Encoded, five seconds of a
    // 640 x 480 camera take a few MiB where its pictures would take 33.
    OpenResult OpenInMemory(const std::string& fourcc, double framesPerSecond, int width, int height,
                            int64_t keepMs);
    // Starts a file at `path` with what is kept in memory (nothing is lost
    // when it fails: NameTaken lets the caller try another name); the frames
    // written next go into it after what memory kept. Of that, only what
    // the catch-up budget allows is written at once (all of it on a disk of
    // usual speed), the rest a little with each frame that follows.
    OpenResult StartFile(const std::string& path);
    // How long a start or a frame may spend writing what memory kept, beyond
    // two frames of it a frame (a third of a frame's time unless set).
    void SetCatchUpBudget(int64_t microseconds) { m_catchUpBudgetUs = microseconds; }
    // Frames of the file still in memory, waiting for their turn.
    size_t Backlog() const { return m_backlog.size(); }
    // Finishes the file started from memory; the encoder goes on keeping
    // frames in memory for the next one. False when the file could not be finished.
    bool EndFile();
    // The same, leaving the writing of the file's index and headers to the
    // caller (another thread): the writer goes on into memory at once.
    std::unique_ptr<EndedFile> EndFileAside();
    // Encodes one picture (scaled to the opened size if it has another). False
    // when the file could not take it; the writer is then closed and Error() says why.
    bool Write(const YuvFrame& frame);
    // Finishes the file (index, frame counts). False when that failed.
    bool Close();

    bool IsOpen() const { return m_format != nullptr; }
    int Width() const;
    int Height() const;
    // Encoding into memory, no file open.
    bool InMemory() const { return m_encoder != nullptr && m_format == nullptr; }
    // The wall clock of each frame kept in memory, oldest first: the next file's first frames.
    std::vector<int64_t> KeptFrameTimes() const;
    uint64_t KeptBytes() const { return m_keptBytes; }
    const std::string& Path() const { return m_path; }
    const std::string& Codec() const { return m_fourcc; }
    int64_t FramesWritten() const { return m_frames; }
    uint64_t BytesWritten() const { return m_output->BytesWritten(); }
    // errno of the last failure, 0 when none.
    int Error() const { return m_errno; }

private:
    struct KeptPacket {
        AVPacket* packet = nullptr;
        int64_t wallMs = 0;
        bool key = false;
    };

    OpenResult OpenEncoder(const std::string& fourcc, double framesPerSecond, int width, int height);
    // Undoes a file that could not be started, keeping the encoder.
    OpenResult AbandonFile(int error, OpenResult result);
    bool WriteToFile(AVPacket* packet);
    // The packet's time stamps as the file counts them.
    void Stamp(AVPacket* packet) const;
    // Writes what memory kept for the file: at least `least` packets, more
    // until `budgetUs` has passed. False when a write failed.
    bool WriteBacklog(size_t least, int64_t budgetUs);
    static void ReleaseBacklog(std::deque<AVPacket*>& backlog);
    friend class EndedFile;
    void Keep(AVPacket* packet, int64_t wallMs);
    void ReleaseFile();
    void ReleaseKept();
    bool Drain();
    // The frame as the encoder takes it: its own planes lent, or converted
    // (another layout or range, another size) into the writer's picture.
    // Whether `frame` goes to the encoder as it is (lent), not converted into m_picture's own buffer.
    bool Lends(const YuvFrame& frame) const;
    bool Prepare(const YuvFrame& frame);
    bool Failed(int error);
    void Release();

    std::string m_path;
    std::string m_fourcc;
    std::unique_ptr<FileOutput> m_output = std::make_unique<FileOutput>();
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVFrame* m_picture = nullptr;
    AVPacket* m_packet = nullptr;
    std::unique_ptr<PixelConverter> m_converter;
    std::shared_ptr<DiskSync::Handle> m_sync;
    int64_t m_frames = 0;     // in the file, or in its backlog
    int64_t m_framesOnDisk = 0;  // of those, handed to the system
    int64_t m_encoded = 0;    // by the encoder, the time stamp of the next
    int64_t m_firstPts = 0;   // the encoder's stamp of the file's first frame
    int64_t m_wallMs = 0;     // of the frame being encoded
    int64_t m_framesScaled = 0;
    int m_errno = 0;
    int64_t m_keepMs = -1;    // recording on motion: how far back memory reaches
    std::deque<KeptPacket> m_kept;
    uint64_t m_keptBytes = 0;
    std::deque<AVPacket*> m_backlog;  // of the file: what memory kept, stamped, not written yet
    int64_t m_catchUpBudgetUs = -1;  // -1: a third of a frame's time
    int64_t CatchUpBudgetUs() const;
    bool m_keyFrameNext = false;
};
