#pragma once

#include "camera/MediaPacket.h"
#include "record/DiskSync.h"
#include "record/MatroskaIndex.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// Writes a camera's own packets, unchanged, into a Matroska file: picture
// (H.264, H.265, MJPEG, MPEG-4) and sound (AAC, G.711 µ-law and A-law, Opus),
// each with its own timestamps, counted from the key frame the file starts
// with (the file's date, Matroska's DateUTC, is that key frame's wall-clock
// time). What was written is handed to the operating system a quarter of a
// second at most after it came (at once for the file's first packet), in one
// write that ends on a whole cluster: a killed process loses at most that
// quarter of a second and the file reads up to there without repair; DiskSync
// pushes it to the disk every few seconds. (A write for every packet cost the
// system a tenth of what copying a camera costs: each one updates the file's
// times in the journal.) Close writes the index (cues) a player seeks by.
//
// A segment cut: CutAt(T) makes the first video key frame at or after wall
// time T the first packet of the next file. Write answers CutDue for it
// without writing it; the caller names the next file, ContinueIn opens it,
// and the same packet is written again. Nothing is lost or doubled.
class MatroskaWriter {
public:
    MatroskaWriter();
    ~MatroskaWriter();
    MatroskaWriter(const MatroskaWriter&) = delete;
    MatroskaWriter& operator=(const MatroskaWriter&) = delete;

    enum class OpenResult {
        Opened,
        NameTaken,     // a file (or link) of that name exists: it is never replaced or followed
        CannotCreate,  // the folder refused the file (errno in Error())
        NoVideo,       // the camera's picture is in a codec this writer does not keep
    };
    enum class WriteResult {
        Written,
        WaitingForKeyFrame,  // a file starts at a key frame; what comes before it is not kept
        NotKept,             // a track in a codec this writer does not keep
        CutDue,              // the cut: nothing written, ContinueIn, then write this packet again
        Failed,              // the file could not take it; the writer is closed, Error() says why
    };

    // Whether a track of this codec is kept.
    static bool Keeps(const MediaTrack& track);

    // Creates `path` (never replacing or following anything there) for these
    // tracks; the tracks it does not keep are left out.
    OpenResult Open(const std::string& path, const std::vector<MediaTrack>& tracks);
    WriteResult Write(const MediaPacket& packet);
    // Hands what was written so far to the system now: before a line of the
    // event file names its pictures, or when the camera has stopped sending.
    // False when the file could not take it (the writer is closed, Error()).
    bool HandOver();
    // Finishes the file (index, duration). False when that failed.
    bool Close();

    // The next file starts at the first video key frame whose wall-clock time
    // is at or after `wallMs`.
    void CutAt(int64_t wallMs);
    bool CutPending() const { return m_cutAtMs != kNoCut; }
    void CancelCut() { m_cutAtMs = kNoCut; }
    // After CutDue: finishes this file and continues in `path` with the same
    // tracks. When `path` cannot be created the writer stays as it was, the
    // cut still due: another name may be tried, or the cut cancelled.
    OpenResult ContinueIn(const std::string& path);

    // The packets from now on come from a new connection to the camera (a
    // reconnect), whose timestamps start anew: the file goes on from the next
    // key frame, each track's time carried on one usual step after its last.
    void Resume();

    bool IsOpen() const { return m_fd >= 0; }
    const std::vector<MediaTrack>& Tracks() const { return m_tracks; }
    // Where the last picture written lies in the file (its presentation time, ms from the file's start).
    int64_t LastVideoPositionMs() const { return m_lastVideoPositionMs; }
    const std::string& Path() const { return m_path; }
    // Packets of the picture and of the sound in this file.
    int64_t VideoPacketsWritten() const { return m_videoPackets; }
    // Of the picture's, those handed to the system.
    int64_t VideoPacketsHandedOver() const { return m_videoHandedOver; }
    int64_t AudioPacketsWritten() const { return m_audioPackets; }
    // Wall-clock time of the file's first key frame, 0 before it came.
    int64_t StartWallMs() const { return m_startWallMs; }
    uint64_t BytesWritten() const { return m_bytes; }
    // errno of the last failure, 0 when none.
    int Error() const { return m_errno; }

private:
    static constexpr int64_t kNoCut = std::numeric_limits<int64_t>::min();

    static int TakeBytes(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    OpenResult Create(const std::string& path, int& fd);
    OpenResult Prepare(int fd, const std::string& path, const std::vector<MediaTrack>& tracks);
    bool Start(const MediaPacket& first);
    bool Failed(int error);
    // What the muxer gave, into the file.
    bool WritePending();
    void Release();

    std::string m_path;
    std::vector<MediaTrack> m_tracks;
    std::vector<int> m_streamOfTrack;  // -1: not kept
    int m_fd = -1;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVPacket* m_packet = nullptr;
    std::shared_ptr<DiskSync::Handle> m_sync;
    bool m_started = false;
    bool m_hasVideo = false;
    int64_t m_originUs = 0;  // the first key frame's time in the camera's stream
    std::vector<int64_t> m_lastDts;
    // After a reconnect: what each track's time is moved by, in the file's units.
    std::vector<int64_t> m_shift;
    std::vector<int64_t> m_step;
    std::vector<bool> m_resuming;
    bool m_resumeAtKeyFrame = false;
    int64_t m_lastVideoPositionMs = 0;
    int64_t m_cutAtMs = kNoCut;
    int64_t m_startWallMs = 0;
    int64_t m_videoPackets = 0;
    int64_t m_audioPackets = 0;
    int64_t m_videoHandedOver = 0;
    // Written by the muxer, not yet handed to the system, and since when (steady clock, us; -1: nothing).
    std::vector<uint8_t> m_pending;
    int64_t m_pendingSinceUs = -1;
    bool m_handOverNext = false;
    uint64_t m_bytes = 0;
    int m_errno = 0;
};

struct MatroskaRepairOutcome {
    bool repaired = false;
    int64_t packets = 0;  // packets in the repaired file
    std::string error;    // why it was left as it was
};

// Makes a cut Matroska recording seekable where it lies: what a crash tore
// off after the last whole cluster goes, the index (cues) is appended there,
// the seek head in the room kept at the start names it, and the segment's
// size is written last. It needs no more free space than the index. Until the
// size is written the file still reads as cut off, so a repair cut off itself
// is done again at the next start. The event file beside it learns the last
// picture's time when its last lines miss it. (record/RecordingRepair.cpp)
MatroskaRepairOutcome RepairMatroska(const std::string& path, std::stop_token stop = {});
