#pragma once

#include "camera/YuvFrame.h"
#include "record/DiskSync.h"
#include "record/FileOutput.h"

#include <cstdint>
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

// Writes one AVI file with libavformat and libavcodec. Every encoded frame is
// handed to the operating system before Write returns, so a killed process
// loses nothing it encoded; the disk sync follows within a few seconds
// (DiskSync). A write the system refused is reported, never counted: once one
// fails the file is given up as it stands (readable up to there, repaired at
// the next start) and the writer is closed. A picture of another size than
// the file's is scaled to it: the file goes on, whatever a source delivers.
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
    // Encodes one picture (scaled to the opened size if it has another). False
    // when the file could not take it; the writer is then closed and Error() says why.
    bool Write(const YuvFrame& frame);
    // Finishes the file (index, frame counts). False when that failed.
    bool Close();

    bool IsOpen() const { return m_format != nullptr; }
    int Width() const;
    int Height() const;
    const std::string& Path() const { return m_path; }
    const std::string& Codec() const { return m_fourcc; }
    int64_t FramesWritten() const { return m_frames; }
    uint64_t BytesWritten() const { return m_output.BytesWritten(); }
    // errno of the last failure, 0 when none.
    int Error() const { return m_errno; }

private:
    bool Drain();
    // The frame as the encoder takes it: its own planes lent, or converted
    // (another layout or range, another size) into the writer's picture.
    bool Prepare(const YuvFrame& frame);
    bool Failed(int error);
    void Release();

    std::string m_path;
    std::string m_fourcc;
    FileOutput m_output;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVFrame* m_picture = nullptr;
    AVPacket* m_packet = nullptr;
    std::unique_ptr<PixelConverter> m_converter;
    std::shared_ptr<DiskSync::Handle> m_sync;
    int64_t m_frames = 0;
    int64_t m_framesScaled = 0;
    int m_errno = 0;
};
