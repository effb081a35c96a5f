#pragma once

#include "camera/CCameraDS.h"
#include "camera/FrameSource.h"
#include "camera/NetworkSource.h"
#include "camera/PixelConverter.h"
#include "camera/YuvFrame.h"
#include "record/EventFile.h"
#include "record/MatroskaWriter.h"
#include "record/PacketMemory.h"
#include "record/RecordingWriter.h"
#include "engine/SubStreamReader.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CellCanvas;

// The frames either side of a segment cut: the last of the old file and the
// first of the new one, by the order the channel read them (what the cut cost
// the recording: nothing when they follow each other) and by the camera's own
// numbers (V4L2; -1 otherwise), which also show what the driver dropped
// meanwhile.
struct CutJoint {
    uint64_t lastRead = 0;
    uint64_t firstRead = 0;
    int64_t lastSequence = -1;
    int64_t firstSequence = -1;
};

// Everything held for one camera of a session: where its frames come from,
// the writer of its AVI file, its file name and its preview cell.
class CCaptureChannel {
public:
    // kFrameSource: one of our own sources (a GStreamer pipeline, a video
    // file, a V4L2 camera in a layout the direct source does not take) or one
    // handed in; kNetwork: a network camera, read by our own source on libavformat.
    enum Source { kNone = 0, kDirect = 2, kFrameSource = 3, kNetwork = 4 };

    // What became of a frame given to the recording.
    enum class WriteResult {
        Written,
        Kept,          // recording on motion, no file now: kept in memory for the next one
        NotRecording,  // no file is open (none could be, or one failed before)
        Failed,        // the system refused it now; the file is given up
    };

    CCaptureChannel() = default;
    ~CCaptureChannel();
    CCaptureChannel(const CCaptureChannel&) = delete;
    CCaptureChannel& operator=(const CCaptureChannel&) = delete;

    // Opens the camera at m_nDeviceIndex, asking for m_nWidth x m_nHeight:
    // a V4L2 node through the direct source (its own pixels), else through
    // GStreamer's V4L2 source; a network camera through NetworkSource; a
    // pipeline through GStreamer; another stream (a file) through
    // VideoFileSource; an injected source as it is.
    bool Open();
    int ProbeFrameSize();
    // Opens the recording at m_strFileName with the first codec that works.
    // A name that is taken gets a numbered twin; nothing is ever replaced.
    int OpenWriter(double framesPerSecond);
    int OpenWriter(double framesPerSecond, const std::vector<std::string>& codecs);
    // The next picture; false when none came.
    bool ReadPicture(YuvFrame& frame);
    // The same as 8-bit BGR.
    void ReadFrame(cv::Mat& frame);
    WriteResult WriteFrame(const YuvFrame& frame);
    WriteResult WriteFrame(const cv::Mat& frame);
    void Close();
    // Lets go of the camera only, keeping the recording open (a reconnect).
    void CloseCapture();

    // A network camera recorded as it sends its stream: packets into a
    // Matroska file ("HH：MM：SS #N.mkv"), pictures decoded only when asked.
    // The recording calls above (OpenWriter, RestartRecording, the held
    // file of recording on motion, CloseRecording) work on packets then.
    bool StreamCopy() const { return m_streamCopy; }
    // ".mkv" for a camera recorded as it sends, ".avi" otherwise.
    const char* RecordingExtension() const { return m_streamCopy ? ".mkv" : ".avi"; }
    // The next packet of the camera, within its read time-out.
    NetworkSource::ReadResult ReadPacket(MediaPacket& packet);
    // Records it (or keeps it in memory for recording on motion).
    WriteResult WritePacket(const MediaPacket& packet);
    // The next file (`fileName`) starts at the first key frame at or after `wallMs`.
    void CutPacketsAt(int64_t wallMs, const std::string& fileName);
    // The picture of a video packet of the main stream, decoded cheaply (for the cell and motion).
    bool DecodeToLook(const MediaPacket& packet, YuvFrame& frame);
    // A video packet nobody looks at: the next one looked at waits for a key frame.
    void SkipLook();
    // The current picture, decoded exactly from the last key frame on (a snapshot).
    bool DecodeCurrentPicture(YuvFrame& frame);
    // The sub-stream's reader, when the camera names one and records as it sends; else null.
    SubStreamReader* SubStream() const { return m_sub.get(); }
    // Finishes the current file and starts `fileName` at the given frame size.
    // The old file is finished (its index and headers written) on a thread of
    // its own: on a slow disk that can take longer than the camera's buffers
    // last, and the next frame must go into the new file in time.
    int RestartRecording(const std::string& fileName, int width, int height);
    // Finishes the current file, and waits for any finished aside.
    void CloseRecording();

    // Recording on motion: frames are encoded into memory, which keeps the
    // last `keepMs` of them, and reach a file only between StartHeldFile and
    // EndHeldFile. 1 when the encoder opened.
    int OpenHeldWriter(double framesPerSecond, int64_t keepMs);
    // Starts `fileName` (or a numbered twin when it is taken) with what
    // memory kept, its event file with the times of those frames; 1 when it opened.
    int StartHeldFile(const std::string& fileName);
    // Ends the file started from memory; the encoder goes on in memory at
    // once, and the file is finished aside as at a cut.
    void EndHeldFile();
    // Encoding for recording on motion, into memory or a file started from it.
    bool Held() const { return m_held; }
    // The wall clock of the oldest frame memory holds, 0 when none.
    int64_t OldestHeldMs() const;

    // Names the next recording (a camera not open yet, at a segment cut).
    void SetRecordingName(const std::string& fileName) { SetFileName(fileName); }
    // The file being written; safe to call from any thread.
    std::string CurrentFileName() const;
    // That one and the one being finished aside, which nothing may delete yet; any thread.
    std::set<std::string> FilesInUse() const;
    // Every file this channel has recorded into (the latest few thousand); any thread.
    std::vector<std::string> FilesOpened() const;
    // The camera's own number of the frame last read (V4L2), -1 when the source has none.
    int64_t LastSequence() const { return m_nSource == kDirect ? m_camera.LastSequence() : -1; }
    // Frames the camera or the source had to throw away because they were not
    // taken in time, over every opening of this channel.
    uint64_t DroppedAtSource() const;
    // The frames either side of each segment cut; kept by the worker.
    std::vector<CutJoint> m_cutJoints;
    // Bytes handed to the system for all of this channel's files; any thread.
    uint64_t BytesWritten() const { return m_bytesWritten.load(); }

    const std::string& Codec() const { return m_codec; }
    // errno of the last refused write or create, 0 when none.
    int WriteError() const { return m_writeError; }

    // Where the frames come from; set from the camera list when the channel is made.
    std::string m_location;
    bool m_bIsStream = false;
    // Set with the location, for a network camera: see StreamCopy(); its sub-stream's address.
    bool m_streamCopy = false;
    std::string m_subLocation;
    // A source handed in from outside (tests, the benchmark); used when set.
    std::unique_ptr<FrameSource> m_injected;
    // The stable identity of a V4L2 camera (its USB port): a camera plugged
    // back often gets another node, and is found again by this.
    std::string m_identity;
    // Asked while an open waits; set by the worker, so a stop need not wait for it.
    std::function<bool()> m_openCancelled;
    // Why the last open failed, when the source said.
    const std::string& OpenError() const { return m_openError; }

    CCameraDS m_camera;
    std::unique_ptr<RecordingWriter> m_writer = std::make_unique<RecordingWriter>();
    // The event file beside the recording; it opens and closes with it.
    EventFile m_events;
    // Wall clock (ms) of the last frame in which this camera saw motion, 0 if none; any thread.
    std::atomic<int64_t> m_lastMotionMs{0};
    std::string m_strFileName;
    int m_nDeviceIndex = 0;
    std::shared_ptr<CellCanvas> m_pCell;
    int m_nSource = kNone;
    int m_bWriterOpen = 0;
    int m_nWidth = 320;
    int m_nHeight = 240;

    // Frames that came from the camera and frames that went into recordings.
    std::atomic<uint64_t> m_framesRead{0};
    std::atomic<uint64_t> m_framesWritten{0};

private:
    bool OpenStream();
    bool OpenNetwork();
    bool OpenV4l2();
    bool ReadNetworkPicture(YuvFrame& frame);
    int OpenPacketFile(const std::vector<MediaPacket>& first);
    // One packet into the open file, the cut made when it is due.
    WriteResult WritePacketToFile(const MediaPacket& packet);
    void CountBytes();
    // The open file, here and now.
    void FinishCurrentFile();
    void WaitForFilesFinishedAside();
    // Hands a file's finishing (`finish` gives 0 or the errno) to a thread
    // of its own, after the one before has been finished.
    void FinishAside(const std::string& path, std::function<int()> finish);
    void SetFileName(const std::string& fileName);
    // The file now written, also remembered among this session's files.
    void NameFileOpened(const std::string& fileName);

    FrameSource* CurrentSource() const;

    std::unique_ptr<FrameSource> m_pipeline;
    uint64_t m_droppedByClosedPipelines = 0;
    std::unique_ptr<NetworkSource> m_network;
    bool m_networkFailed = false;
    std::vector<MediaTrack> m_tracks;  // of the last connection
    std::unique_ptr<MatroskaWriter> m_packets = std::make_unique<MatroskaWriter>();
    PacketMemory m_memory;
    std::string m_cutName;
    bool m_lookModeSet = false;
    std::unique_ptr<SubStreamReader> m_sub;
    std::string m_openError;
    bool m_openedBefore = false;
    std::string m_codec;
    double m_fps = 8.0;
    int64_t m_keepMs = 0;
    bool m_held = false;
    int m_writeError = 0;
    std::atomic<uint64_t> m_bytesWritten{0};
    uint64_t m_bytesOfOpenFile = 0;
    PixelConverter m_converter;
    mutable std::mutex m_nameMutex;
    std::vector<std::string> m_filesOpened;
    std::thread m_finisher;  // the file before the current one, being finished
    std::string m_finishing;  // its name while it is; under m_nameMutex
};

// Nothing to switch off here: the encoders used show no window of their own.
int DisableXvidStatusWindow();

// Quiets OpenCV's own console output and keeps its calls on the calling thread.
void ConfigureOpenCv();
