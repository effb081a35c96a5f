#pragma once

#include "camera/FrameSource.h"
#include "camera/PixelConverter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

// A GStreamer pipeline ending in appsink, as a frame source. Every wait is
// bounded: opening gives up after a few seconds, a read after its time-out,
// so a source whose server stops sending while the connection stays open
// looks like a lost signal instead of hanging the camera's worker, its
// stop and the program's exit. Frames arrive in whatever raw layout the
// pipeline gives (I420, YUY2, BGR, ...) and are taken as they are. Frames
// the worker has not taken yet wait in a queue of kSourceSlack; when it is
// full the oldest goes, and is counted.
class GstPipelineSource : public FrameSource {
public:
    // `cancelled` is asked while opening waits: a stop does not wait for the five seconds.
    explicit GstPipelineSource(std::string description, std::function<bool()> cancelled = {});
    ~GstPipelineSource() override;
    GstPipelineSource(const GstPipelineSource&) = delete;
    GstPipelineSource& operator=(const GstPipelineSource&) = delete;

    bool Open() override;
    bool Read(YuvFrame& out, std::chrono::milliseconds timeout) override;
    uint64_t FramesDropped() const override;
    void Close();

    // Why the last open failed, for the log.
    const std::string& Error() const { return m_error; }

    // Frames from the pipeline's thread, waiting for the worker.
    struct Queue {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<GstSample*> samples;
        size_t capacity = 0;  // set from the first frame's rate
        bool ended = false;   // the stream ended: no frame will come until it is reopened
        std::atomic<uint64_t> dropped{0};
    };

private:
    std::string m_description;
    std::function<bool()> m_cancelled;
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
    PixelConverter m_converter;
    std::string m_error;
    std::unique_ptr<Queue> m_queue = std::make_unique<Queue>();
};
