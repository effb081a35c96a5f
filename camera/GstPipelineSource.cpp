/*
 * Runs a GStreamer pipeline from its text description and hands its frames out one at a time as
 * YuvFrame. Open builds the pipeline, hooks two callbacks to its appsink and waits until it plays;
 * from then on the streaming thread puts samples into the queue, and Read takes them out and
 * converts them on the caller's thread. The queue, guarded by its mutex, is what the two threads
 * share. Close stops the pipeline before it empties the queue, and both Open and the destructor
 * begin with it.
 */
#include "camera/GstPipelineSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Opening waits in slices, at most 50 of 100 ms, so a cancel is noticed between two slices. The
// error text in Open names the 5 s as well and has to change along with this value.
constexpr GstClockTime kOpenTimeout = 5 * GST_SECOND;
constexpr GstClockTime kOpenSlice = 100 * GST_MSECOND;

// The raw layouts taken from a pipeline, each with its libav twin; a
// pipeline that fixes another one fails to link and says so.
constexpr const char* kSinkCaps =
    "video/x-raw, format=(string){ I420, YV12, NV12, YUY2, UYVY, BGR, RGB, BGRx, RGBx, BGRA, RGBA, GRAY8 }";

// Has a case for each layout in kSinkCaps; one added there needs a case here, or Read returns
// false for its frames. YV12 shares the format of I420 because Read swaps its two chroma planes
// first.
AVPixelFormat AvFormat(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12: return AV_PIX_FMT_YUV420P;
    case GST_VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case GST_VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
    case GST_VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
    case GST_VIDEO_FORMAT_BGR: return AV_PIX_FMT_BGR24;
    case GST_VIDEO_FORMAT_RGB: return AV_PIX_FMT_RGB24;
    case GST_VIDEO_FORMAT_BGRx: return AV_PIX_FMT_BGR0;
    case GST_VIDEO_FORMAT_RGBx: return AV_PIX_FMT_RGB0;
    case GST_VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case GST_VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    case GST_VIDEO_FORMAT_GRAY8: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

// Initialises GStreamer once per process. The outcome stays in the statics, so a failure is not
// tried again and later calls report the same text; on success `error` becomes empty.
bool InitGstreamer(std::string& error)
{
    static std::once_flag once;
    static bool initialised = false;
    static std::string failure;
    std::call_once(once, [] {
        GError* problem = nullptr;
        initialised = gst_init_check(nullptr, nullptr, &problem);
        if (!initialised && problem != nullptr) {
            failure = problem->message;
        }
        g_clear_error(&problem);
    });
    error = failure;
    return initialised;
}

// GStreamer says what went wrong in the desktop's language; what kind of
// failure it is (which OpenFailureReason tells the user) comes from the
// error's domain and code, in the words the reasons are found by.
std::string ErrorText(const GError* error)
{
    if (error == nullptr) {
        return "error";
    }
    // The kind goes in front of GStreamer's own message, as in "Not Found: ..." for a missing
    // resource. An error outside the listed cases keeps its message alone.
    const char* kind = nullptr;
    if (error->domain == GST_PARSE_ERROR) {
        kind = error->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT ? "no element"
               : error->code == GST_PARSE_ERROR_LINK          ? "could not link"
                                                              : "syntax error";
    } else if ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_NEGOTIATION) ||
               (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_FORMAT)) {
        kind = "not negotiated";
    } else if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND) {
        kind = "Not Found";
    } else if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
        kind = "Unauthorized";
    }
    const std::string message = error->message != nullptr ? error->message : "";
    return kind != nullptr ? std::string(kind) + ": " + message : message;
}

// The first error the pipeline posted, if any.
std::string PendingError(GstElement* pipeline)
{
    // Popping does not wait, and messages of other types ahead of the error are discarded. Empty
    // text means no error was posted, and Open then puts in words of its own.
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string text;
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = ErrorText(error);
        g_clear_error(&error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// Runs on the pipeline's streaming thread for every frame that reaches the sink.
GstFlowReturn TakeSample(GstAppSink* sink, gpointer data)
{
    auto* queue = static_cast<GstPipelineSource::Queue*>(data);
    // The pulled sample is a reference of our own. It passes to the queue, and whoever takes it
    // out there, be it Read, Close or the drop below, has to release it.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    GstSample* oldest = nullptr;
    {
        std::lock_guard lock(queue->mutex);
        // Capacity 0 marks the first frame since opening. At 25 frames a second 500 ms hold 12.5
        // frames, so the capacity becomes 13; without a usable rate, such as 0/1, the guess of 30
        // gives 15.
        if (queue->capacity == 0) {
            int rateNumerator = 0;
            int rateDenominator = 1;
            const GstCaps* caps = gst_sample_get_caps(sample);
            const GstStructure* format = caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
            const bool rated = format != nullptr &&
                               gst_structure_get_fraction(format, "framerate", &rateNumerator, &rateDenominator) &&
                               rateNumerator > 0 && rateDenominator > 0;
            queue->capacity = static_cast<size_t>(
                BuffersForSlack(rated ? static_cast<double>(rateNumerator) / rateDenominator : 0.0));
        }
        // The oldest frame makes room, so the queue never outgrows its capacity and the reader
        // gets the more recent pictures.
        if (queue->samples.size() >= queue->capacity) {
            oldest = queue->samples.front();
            queue->samples.pop_front();
            ++queue->dropped;
        }
        queue->samples.push_back(sample);
    }
    queue->arrived.notify_one();
    // Released after the lock is given up, so that Read does not wait while a frame is being
    // freed.
    if (oldest != nullptr) {
        gst_sample_unref(oldest);
    }
    return GST_FLOW_OK;
}

// Sets the flag under the mutex, so that a Read between testing its condition and going to sleep
// cannot miss it. Frames still queued are handed out before reads begin to fail.
void StreamEnded(GstAppSink*, gpointer data)
{
    auto* queue = static_cast<GstPipelineSource::Queue*>(data);
    {
        std::lock_guard lock(queue->mutex);
        queue->ended = true;
    }
    queue->arrived.notify_one();
}

}  // namespace

GstPipelineSource::GstPipelineSource(std::string description, std::function<bool()> cancelled)
    : m_description(std::move(description)), m_cancelled(std::move(cancelled))
{
}

// The callbacks hold a plain pointer to the queue, so the pipeline has to stop before m_queue is
// destroyed.
GstPipelineSource::~GstPipelineSource()
{
    Close();
}

// Can be called again to reopen: whatever ran before is closed first. It returns true once the
// state change has settled, which does not mean that a frame has arrived yet.
bool GstPipelineSource::Open()
{
    Close();
    m_error.clear();
    if (!InitGstreamer(m_error)) {
        return false;
    }
    GError* problem = nullptr;
    GstElement* pipeline = gst_parse_launch(m_description.c_str(), &problem);
    // The parser can report a problem and still return a partly built pipeline. That counts as a
    // failure too, and the pipeline is released here.
    if (problem != nullptr) {
        m_error = ErrorText(problem);
        g_clear_error(&problem);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return false;
    }
    if (pipeline == nullptr) {
        m_error = "no pipeline";
        return false;
    }
    // The sink is the pipeline's last element, named or not.
    GstElement* sink = nullptr;
    if (GST_IS_BIN(pipeline)) {
        GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        // The first appsink found is taken. Resetting `item` drops the reference it holds, so the
        // sink needs one of its own.
        while (sink == nullptr && gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (GST_IS_APP_SINK(element)) {
                sink = GST_ELEMENT(gst_object_ref(element));
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(sinks);
    } else if (GST_IS_APP_SINK(pipeline)) {
        sink = GST_ELEMENT(gst_object_ref(pipeline));
    }
    if (sink == nullptr) {
        m_error = "the pipeline has no appsink";
        gst_object_unref(pipeline);
        return false;
    }
    // Set before the pipeline starts, so that negotiation settles on a layout AvFormat knows.
    GstCaps* caps = gst_caps_from_string(kSinkCaps);
    gst_app_sink_set_caps(GST_APP_SINK(sink), caps);
    gst_caps_unref(caps);
    // Every frame goes into our own queue at once, where a drop is counted;
    // the sink's own queue is only a bound should that ever lag.
    gst_app_sink_set_max_buffers(GST_APP_SINK(sink), 2);
    gst_app_sink_set_drop(GST_APP_SINK(sink), TRUE);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &TakeSample;
    callbacks.eos = &StreamEnded;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, m_queue.get(), nullptr);
    // From here on Close owns both references, which is why the failures below call it instead of
    // releasing the objects themselves.
    m_pipeline = pipeline;
    m_sink = sink;

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Read before Close, because the bus with the error goes away with the pipeline.
        m_error = PendingError(m_pipeline);
        if (m_error.empty()) {
            m_error = "the pipeline does not start";
        }
        Close();
        return false;
    }
    GstState state = GST_STATE_NULL;
    GstStateChangeReturn settled = GST_STATE_CHANGE_ASYNC;
    for (GstClockTime waited = 0; waited < kOpenTimeout && settled == GST_STATE_CHANGE_ASYNC; waited += kOpenSlice) {
        if (m_cancelled && m_cancelled()) {
            m_error = "cancelled";
            Close();
            return false;
        }
        // Returns ASYNC when the slice runs out before the state is reached, which keeps the loop
        // going. A live source settles with NO_PREROLL, and the check below lets that pass as a
        // success.
        settled = gst_element_get_state(m_pipeline, &state, nullptr, kOpenSlice);
    }
    if (settled == GST_STATE_CHANGE_FAILURE || settled == GST_STATE_CHANGE_ASYNC) {
        m_error = PendingError(m_pipeline);
        if (m_error.empty()) {
            m_error = settled == GST_STATE_CHANGE_ASYNC ? "no answer within 5 s" : "the pipeline does not start";
        }
        Close();
        return false;
    }
    return true;
}

// Takes the oldest waiting frame. False means not open, nothing in time, stream ended with an
// empty queue, or a frame that could not be mapped or converted; such a frame is used up all the
// same.
bool GstPipelineSource::Read(YuvFrame& out, std::chrono::milliseconds timeout)
{
    if (m_sink == nullptr) {
        return false;
    }
    GstSample* sample = nullptr;
    {
        std::unique_lock lock(m_queue->mutex);
        // A stream that ended fails every read at once, as a camera that is gone.
        if (!m_queue->arrived.wait_for(lock, timeout,
                                       [this] { return !m_queue->samples.empty() || m_queue->ended; }) ||
            m_queue->samples.empty()) {
            return false;
        }
        // Only the removal happens under the lock. The slow conversion runs without it, so the
        // streaming thread can go on queueing.
        sample = m_queue->samples.front();
        m_queue->samples.pop_front();
    }
    bool converted = false;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // The layout is read from each sample's own caps, so a change of size in mid-stream is
    // followed.
    if (buffer != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
            const uint8_t* planes[4] = {};
            int strides[4] = {};
            for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame) && plane < 4; ++plane) {
                planes[plane] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
                strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            }
            // YV12 stores V before U, while the libav format expects U in plane 1 and V in plane
            // 2.
            if (format == GST_VIDEO_FORMAT_YV12) {
                std::swap(planes[1], planes[2]);
                std::swap(strides[1], strides[2]);
            }
            const AVPixelFormat avFormat = AvFormat(format);
            // A JPEG decoder's pictures keep JPEG's full range of levels.
            const bool fullRange = GST_VIDEO_INFO_IS_YUV(&info) &&
                                   GST_VIDEO_INFO_COLORIMETRY(&info).range == GST_VIDEO_COLOR_RANGE_0_255;
            // The plane pointers lead into the mapped frame, so the conversion has to finish
            // before the unmap.
            converted = avFormat != AV_PIX_FMT_NONE &&
                        m_converter.FromPlanes(avFormat, planes, strides, GST_VIDEO_INFO_WIDTH(&info),
                                               GST_VIDEO_INFO_HEIGHT(&info), out, fullRange);
            gst_video_frame_unmap(&frame);
        }
    }
    gst_sample_unref(sample);
    return converted;
}

// The counter is atomic and needs no lock. Close leaves it alone, so it keeps adding up across
// reopenings.
uint64_t GstPipelineSource::FramesDropped() const
{
    return m_queue->dropped.load();
}

void GstPipelineSource::Close()
{
    // Stopped first: the streaming thread no longer fills the queue.
    if (m_pipeline != nullptr) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    if (m_sink != nullptr) {
        gst_object_unref(m_sink);
        m_sink = nullptr;
    }
    std::lock_guard lock(m_queue->mutex);
    for (GstSample* sample : m_queue->samples) {
        gst_sample_unref(sample);
    }
    m_queue->samples.clear();
    // Back to the starting state: the next stream's first frame sets the capacity from its own
    // rate, and reads wait for frames again.
    m_queue->capacity = 0;
    m_queue->ended = false;
}
