#pragma once

#include "camera/FrameSource.h"
#include "camera/PixelConverter.h"

#include <functional>
#include <string>

typedef struct _GstElement GstElement;

// A GStreamer pipeline ending in appsink, as a frame source. Every wait is
// bounded: opening gives up after a few seconds, a read after its time-out,
// so a source whose server stops sending while the connection stays open
// looks like a lost signal instead of hanging the camera's worker, its
// stop and the program's exit. Frames arrive in whatever raw layout the
// pipeline gives (I420, YUY2, BGR, ...) and are taken as they are.
class GstPipelineSource : public FrameSource {
public:
    // `cancelled` is asked while opening waits: a stop does not wait for the five seconds.
    explicit GstPipelineSource(std::string description, std::function<bool()> cancelled = {});
    ~GstPipelineSource() override;
    GstPipelineSource(const GstPipelineSource&) = delete;
    GstPipelineSource& operator=(const GstPipelineSource&) = delete;

    bool Open() override;
    bool Read(YuvFrame& out, std::chrono::milliseconds timeout) override;
    void Close();

    // Why the last open failed, for the log.
    const std::string& Error() const { return m_error; }

private:
    std::string m_description;
    std::function<bool()> m_cancelled;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    PixelConverter m_converter;
    std::string m_error;
};
