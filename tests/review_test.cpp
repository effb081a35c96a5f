// Finding what was recorded: the day's timeline from names and event files,
// seeking by wall-clock time, and exporting a span without re-encoding.
#include "record/RecordingNames.h"
#include "record/AviReader.h"
#include "record/EventFile.h"
#include "record/MatroskaWriter.h"
#include "record/RecordingWriter.h"
#include "review/ReviewModel.h"
#include "review/SpanExport.h"
#include "tests/HostileFolder.h"
#include "tests/ReviewFixture.h"
#include "ui/MatroskaPlayer.h"
#include "ui/ReviewWindow.h"
#include "ui/TimelineView.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QListWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/videoio.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>

namespace {

TEST_F(ReviewTest, ADayIsBuiltFromNamesHeadersAndEventFiles)
{
    const int64_t eight = LocalMs("2016-05-01 08:00:00");
    // Camera 1: an hour with an event file whose camera ran faster than the file's rate.
    const std::string withEvents = Record("2016-05-01/08：00：00 #1.avi", 100, 8);
    WriteEvents(withEvents, 100, 8, 12.5, eight + 250, {{10, 30}, {60, 70}});
    // Camera 1 again, later, without an event file (recorded before events were kept).
    Record("2016-05-01/09：00：00 #1.avi", 40, 8);
    // Camera 2: cut off by a crash after 30 frames.
    const std::string crashed = Record("2016-05-01/08：30：00 #2.avi", 30, 10);
    ASSERT_TRUE(CutOffLikeACrash(crashed));
    // Not ours, or not a recording.
    std::ofstream(TempPath("rec/2016-05-01/家庭录像.avi")) << "x";
    std::ofstream(TempPath("rec/2016-05-01/notes.txt")) << "x";
    ::mkdir(TempPath("rec/2016-04-30").c_str(), 0755);
    ::mkdir(TempPath("rec/holiday").c_str(), 0755);

    // A day folder with nothing in it holds no day.
    EXPECT_EQ(RecordedDays(TempPath("rec")), (std::vector<std::string>{"2016-05-01"}));
    const DayTimeline day = LoadDay(TempPath("rec/"), "2016-05-01");
    EXPECT_EQ(day.dayStartMs, LocalMs("2016-05-01 00:00:00"));
    ASSERT_EQ(day.cameras.size(), 2u);
    ASSERT_EQ(day.cameras[0].spans.size(), 2u);
    ASSERT_EQ(day.cameras[1].spans.size(), 1u);

    struct Expected {
        const RecordedSpan& span;
        int64_t startMs;
        int64_t endMs;
        int64_t frames;
        size_t events;
        bool eventFile;
    };
    const Expected table[] = {
        // The event file dates the frames: 100 frames 80 ms apart from 08:00:00.250.
        {day.cameras[0].spans[0], eight + 250, eight + 250 + 99 * 80, 100, 2, true},
        // Name and header: 40 frames at 8 fps from 09:00:00.
        {day.cameras[0].spans[1], LocalMs("2016-05-01 09:00:00"), LocalMs("2016-05-01 09:00:00") + 39 * 125, 40, 0, false},
        // Name, and the frames found in it at its rate.
        {day.cameras[1].spans[0], LocalMs("2016-05-01 08:30:00"), LocalMs("2016-05-01 08:30:00") + 29 * 100, 30, 0, false},
    };
    for (const Expected& row : table) {
        EXPECT_EQ(row.span.startMs, row.startMs) << row.span.path;
        EXPECT_EQ(row.span.endMs, row.endMs) << row.span.path;
        EXPECT_EQ(row.span.frames, row.frames) << row.span.path;
        EXPECT_EQ(row.span.events.size(), row.events) << row.span.path;
        EXPECT_EQ(row.span.hasEventFile, row.eventFile) << row.span.path;
    }
    EXPECT_EQ(day.cameras[0].spans[0].events[0].startFrame, 10);
    EXPECT_EQ(day.cameras[0].spans[0].events[0].endFrame, 30);

    // Spans, gaps and events by wall-clock time.
    EXPECT_EQ(day.SpanAt(1, eight + 5000), &day.cameras[0].spans[0]);
    EXPECT_EQ(day.SpanAt(1, eight + 20 * 60000), nullptr) << "a gap";
    EXPECT_EQ(day.SpanAt(3, eight + 5000), nullptr) << "no such camera";
    EXPECT_EQ(day.NextRecording(1, withEvents), &day.cameras[0].spans[1]);
    EXPECT_EQ(day.NextRecording(1, day.cameras[0].spans[1].path), nullptr);
    EXPECT_EQ(day.NextEvent(1, eight), eight + 250 + 10 * 80);
    EXPECT_EQ(day.NextEvent(1, eight + 250 + 10 * 80), eight + 250 + 60 * 80);
    EXPECT_EQ(day.PreviousEvent(1, eight + 250 + 60 * 80), eight + 250 + 10 * 80);
    EXPECT_FALSE(day.NextEvent(1, eight + 250 + 60 * 80));
    EXPECT_FALSE(day.NextEvent(2, eight));
}

TEST_F(ReviewTest, NamesOutsideTheRulesAreNoRecordings)
{
    const struct {
        const char* name;
        bool recording;
        int camera;
    } table[] = {
        {"14：03：22 #1.avi", true, 1},   {"14：03：22 #12 (2).avi", true, 12}, {"24：00：00 #1.avi", false, 0},
        {"14:03:22 #1.avi", false, 0},    {"14：03：22 #1.events.txt", false, 0}, {"14：03：22.avi", false, 0},
    };
    for (const auto& row : table) {
        const auto parsed = ParseRecordingName("2016-05-01", row.name);
        EXPECT_EQ(parsed.has_value(), row.recording) << row.name;
        if (parsed) {
            EXPECT_EQ(parsed->camera, row.camera) << row.name;
            EXPECT_EQ(parsed->startMs, LocalMs("2016-05-01 14:03:22")) << row.name;
        }
    }
    EXPECT_FALSE(ParseRecordingName("holiday", "14：03：22 #1.avi"));
}

// A file written at 8 fps from a camera that delivered 12.5: the wall-clock
// time says which frame, the frame's position in the file says where to seek.
TEST_F(ReviewTest, SeekingToAWallClockTimeLandsOnTheFrameTakenThen)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    const std::string path = Record("2016-05-01/10：00：00 #1.avi", 120, 8);
    WriteEvents(path, 120, 8, 12.5, start, {});
    const DayTimeline day = LoadDay(TempPath("rec"), "2016-05-01");
    const RecordedSpan* span = day.SpanAt(1, start + 4000);
    ASSERT_NE(span, nullptr);
    const struct {
        int64_t offsetMs;
        int64_t frame;
    } table[] = {{0, 0}, {79, 0}, {80, 1}, {4000, 50}, {4039, 50}, {9520, 119}, {60000, 119}, {-5000, 0}};
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    for (const auto& row : table) {
        const int64_t frame = span->FrameAt(start + row.offsetMs);
        EXPECT_EQ(frame, row.frame) << row.offsetMs << " ms";
        EXPECT_EQ(span->FrameAtPosition(span->PositionOf(frame)), frame);
        EXPECT_EQ(span->TimeOf(frame), start + frame * 80);
        // What a player shows at that position is that frame.
        capture.set(cv::CAP_PROP_POS_MSEC, static_cast<double>(span->PositionOf(frame)));
        cv::Mat picture;
        ASSERT_TRUE(capture.read(picture));
        EXPECT_EQ(PictureNumber(picture), frame) << row.offsetMs << " ms";
    }
}

TEST_F(ReviewTest, AnExportedSpanHoldsExactlyItsFramesFromTheKeyFrameOn)
{
    const std::string xvid = Record("2016-05-01/11：00：00 #1.avi", 100, 8, "XVID");
    const std::string mjpg = Record("2016-05-01/11：00：00 #2.avi", 100, 8, "MJPG");
    const struct {
        std::string source;
        int64_t first;
        int64_t last;
        int64_t expectedFirst;  // one key frame every two seconds with XVID, every frame with MJPG
    } table[] = {{xvid, 20, 45, 16}, {xvid, 32, 32, 32}, {xvid, 0, 99, 0}, {mjpg, 20, 45, 20}};
    int index = 0;
    for (const auto& row : table) {
        const std::string target = TempPath("export" + std::to_string(index++) + ".avi");
        const ExportResult result = ExportSpan(row.source, row.first, row.last, target);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.firstFrame, row.expectedFirst);
        EXPECT_EQ(result.frames, row.last - row.expectedFirst + 1);
        const FileContents contents = ReadNumberedFile(target);
        std::vector<int> expected;
        for (int64_t number = row.expectedFirst; number <= row.last; ++number) {
            expected.push_back(static_cast<int>(number));
        }
        EXPECT_EQ(contents.numbers, expected) << row.source << " " << row.first << "-" << row.last;
    }
    const ExportResult taken = ExportSpan(xvid, 0, 10, TempPath("export0.avi"));
    EXPECT_FALSE(taken.ok) << "an existing file is never replaced";
    EXPECT_FALSE(ExportSpan(xvid, 150, 160, TempPath("beyond.avi")).ok);
    EXPECT_FALSE(ExportSpan(TempPath("missing.avi"), 0, 1, TempPath("none.avi")).ok);
    struct stat info {};
    EXPECT_NE(::stat(TempPath("beyond.avi").c_str(), &info), 0) << "nothing is left behind by a failed export";
}

TEST(ReviewModelTest, ACameraOwnStreamIsPlacedByItsOwnTiming)
{
    // Frames 0, 25 and 50 at 0, 1000 and 2040 ms of the file: the camera slowed down in its second second.
    RecordedSpan span;
    span.path = "/r/2016-05-01/14：03：22 #1.mkv";
    span.framesPerSecond = 25;
    span.frames = 60;
    span.positions = {{0, 0}, {25, 1000}, {50, 2040}};
    struct Case {
        int64_t frame;
        int64_t positionMs;
    };
    const Case cases[] = {{0, 0}, {1, 40}, {25, 1000}, {30, 1208}, {50, 2040}, {55, 2240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(span.PositionOf(c.frame), c.positionMs);
        EXPECT_EQ(span.FrameAtPosition(c.positionMs), c.frame) << "a position finds its frame back";
        EXPECT_EQ(span.FrameAtPosition(c.positionMs + 10), c.frame) << "and so does one just past it";
    }
    EXPECT_TRUE(span.Matroska());
    // At the file's constant rate without positions.
    span.positions.clear();
    EXPECT_EQ(span.PositionOf(30), 1200);
}

TEST(ExportNameTest, NamesSayCameraDayAndTime)
{
    const int64_t at = [] {
        std::tm local {};
        local.tm_year = 116;
        local.tm_mon = 4;
        local.tm_mday = 1;
        local.tm_hour = 14;
        local.tm_min = 3;
        local.tm_sec = 22;
        local.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&local)) * 1000 + 250;
    }();
    EXPECT_EQ(ExportSpanName(3, at, at + 98000), "摄像头3 2016-05-01 14.03.22-14.05.00.avi");
    EXPECT_EQ(ExportPictureName(3, at), "摄像头3 2016-05-01 14.03.22.250.jpg");

    // A network camera's name, the user's own text, stays one file name in the export folder.
    const std::pair<std::string, std::string> names[] = {
        {"门口", "门口"}, {"../../etc/x", ".._.._etc_x"}, {"a\nb\tc", "a_b_c"}, {"", "_"},
        {std::string(30, 'x') + "摄像头" + std::string(60, 'y'), std::string(30, 'x') + "摄像头" + std::string(25, 'y')},
    };
    for (const auto& [name, part] : names) {
        EXPECT_EQ(ExportSpanName(name, at, at + 98000), part + " 2016-05-01 14.03.22-14.05.00.avi") << name;
        EXPECT_EQ(ExportPictureName(name, at), part + " 2016-05-01 14.03.22.250.jpg") << name;
    }
}

// The rows' names are read whole ("网络摄像头 2" and "Network camera 2" were
// cut to "网络摄像…" and "Network…"); only a very long name is cut, so the
// ruler keeps its room. Clicks right of the names land on the ruler.
TEST(TimelineLabelsTest, EveryNameIsReadWholeUnlessItIsVeryLong)
{
    DayTimeline day;
    day.cameras = {{1, {}}, {2, {}}, {3, {}}};
    const struct {
        std::map<int, std::string> names;
        bool whole;
    } cases[] = {
        {{}, true},
        {{{2, "Network camera 2"}}, true},
        {{{3, "网络摄像头 3"}}, true},
        {{{1, "Back door"}, {2, "Network camera 12"}}, true},
        {{{1, std::string(40, 'W')}}, false},
    };
    for (const auto& c : cases) {
        TimelineView view;
        view.resize(900, 200);
        view.SetDay(&day);
        view.SetCameraNames(c.names);
        bool whole = true;
        for (const CameraDay& camera : day.cameras) {
            const QString name = QString::fromStdString(ReviewCameraName(c.names, camera.camera));
            whole = whole && view.fontMetrics().elidedText(name, Qt::ElideRight, view.LabelWidth() - 8) == name;
        }
        SCOPED_TRACE(view.LabelWidth());
        EXPECT_EQ(whole, c.whole);
        EXPECT_GE(view.LabelWidth(), TimelineView::kLabelWidth);
        EXPECT_LE(view.LabelWidth(), TimelineView::kWidestLabel);
        const int row1 = TimelineView::kRulerHeight + 2;
        EXPECT_EQ(view.HitTest(QPoint(view.LabelWidth() + 1, row1)).first, 1);
        EXPECT_EQ(view.HitTest(QPoint(view.LabelWidth() - 2, row1)).first, 0) << "the names are not the ruler";
    }
}

TEST_F(ReviewTest, TheWindowListsDaysPicksOnTheTimelineAndShowsUpToFourCameras)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    for (int camera = 1; camera <= 5; ++camera) {
        const std::string path = Record("2016-05-01/10：00：00 #" + std::to_string(camera) + ".avi", 80, 8);
        WriteEvents(path, 80, 8, 8, start, {{20, 30}, {50, 60}});
    }
    Record("2016-05-01/09：58：00 #1.avi", 16, 8);  // an earlier, short one
    Record("2016-04-30/23：00：00 #1.avi", 16, 8);
    ReviewWindow window(TempPath("rec"));
    window.resize(1000, 700);
    window.show();
    WaitUntilRead(window);
    ASSERT_EQ(window.Days()->count(), 2);
    EXPECT_EQ(window.Days()->currentItem()->text(), QStringLiteral("2016-05-01")) << "the newest day first";
    ASSERT_EQ(window.Day().cameras.size(), 5u);

    // The ruler opens on what was recorded (ten seconds at 10:00), not on the whole day.
    TimelineView& timeline = *window.Timeline();
    const int64_t sinceMidnight = start - window.Day().dayStartMs;
    EXPECT_LE(timeline.ViewStart(), sinceMidnight);
    EXPECT_GE(timeline.ViewStart() + timeline.ViewSpan(), sinceMidnight + 10000);
    EXPECT_LE(timeline.ViewSpan(), 15 * 60000);

    // A click's place on the ruler is a camera and a time of day.
    const int width = timeline.width() - timeline.LabelWidth() - 4;
    const auto placeOf = [&](int64_t wallMs) {
        return timeline.LabelWidth() +
               static_cast<int>((wallMs - window.Day().dayStartMs - timeline.ViewStart()) * width / timeline.ViewSpan()) + 1;
    };
    const int row2 = TimelineView::kRulerHeight + TimelineView::kRowHeight + 3;
    const auto [camera, wallMs] = timeline.HitTest(QPoint(placeOf(start), row2));
    EXPECT_EQ(camera, 2);
    EXPECT_NEAR(static_cast<double>(wallMs - start), 0.0, static_cast<double>(timeline.ViewSpan()) / width + 1);
    EXPECT_EQ(timeline.HitTest(QPoint(10, 40)).first, 0) << "the labels are not the ruler";

    // The wheel zooms around the mouse: the moment under it stays under it.
    const int64_t spanBefore = timeline.ViewSpan();
    const int x = placeOf(start + 5000);
    const int64_t before = timeline.HitTest(QPoint(x, row2)).second;
    timeline.Zoom(2.0, x);
    EXPECT_EQ(timeline.ViewSpan(), spanBefore * 2);
    EXPECT_NEAR(static_cast<double>(timeline.HitTest(QPoint(x, row2)).second - before), 0.0,
                2.0 * static_cast<double>(timeline.ViewSpan()) / width + 1);
    for (int in = 0; in < 10; ++in) {
        timeline.Zoom(0.5, x);
    }
    EXPECT_EQ(timeline.ViewSpan(), 10000) << "ten seconds at the closest";
    EXPECT_NEAR(static_cast<double>(timeline.HitTest(QPoint(x, row2)).second - before), 0.0,
                2.0 * static_cast<double>(timeline.ViewSpan()) / width + 1);

    window.Show(1, start + 2500, false);
    ASSERT_EQ(window.Panes().size(), 1u);
    EXPECT_EQ(window.Panes()[0]->Frame(), 20) << "the frame taken at that time";
    for (int more = 2; more <= 5; ++more) {
        window.Show(more, start + 2500, true);
    }
    EXPECT_EQ(window.Panes().size(), 4u) << "four side by side at most";
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("最多同时显示4个摄像头")));
    for (PlayerPane* pane : window.Panes()) {
        EXPECT_EQ(pane->WallMs(), start + 2500) << "all at the same moment";
    }
    // Players that drift apart are put back in step with the first.
    window.Panes()[1]->Step(16);  // two seconds ahead
    window.Panes()[2]->Step(4);   // half a second: left alone
    window.KeepInStep(window.Panes()[0]->WallMs());
    EXPECT_EQ(window.Panes()[1]->WallMs(), start + 2500);
    EXPECT_EQ(window.Panes()[2]->WallMs(), start + 3000);
    window.Show(3, start, false);
    ASSERT_EQ(window.Panes().size(), 1u);
    EXPECT_EQ(window.Panes()[0]->Camera(), 3);

    // Keys as in players: space plays and pauses, PageDown goes to the next event.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &space);
    EXPECT_TRUE(window.Playing());
    QCoreApplication::sendEvent(&window, &space);
    EXPECT_FALSE(window.Playing());
    QKeyEvent next(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &next);
    EXPECT_EQ(window.Panes()[0]->WallMs(), start + 20 * 125);
    QCoreApplication::sendEvent(&window, &next);
    EXPECT_EQ(window.Panes()[0]->WallMs(), start + 50 * 125);
    QKeyEvent previous(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &previous);
    EXPECT_EQ(window.Panes()[0]->WallMs(), start + 20 * 125);

    // Just after a recording ended, the nearest one (not an earlier one) plays from its start.
    window.Show(1, start + 80 * 125 + 60000, false);
    EXPECT_EQ(window.Panes()[0]->WallMs(), start);

    // A moment in a gap plays the camera's next recording.
    window.ShowDay("2016-04-30");
    WaitUntilRead(window);
    window.Show(1, LocalMs("2016-04-30 22:00:00"), false);
    ASSERT_EQ(window.Panes().size(), 1u);
    EXPECT_EQ(window.Panes()[0]->WallMs(), LocalMs("2016-04-30 23:00:00"));
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("从下一段录像（23:00:00）开始"))) << window.StatusText().toStdString();
}

// The player really shows the frame taken at the moment picked, not just its time.
TEST_F(ReviewTest, ThePlayerShowsTheFrameOfThePickedMoment)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    const std::string path = Record("2016-05-01/10：00：00 #1.avi", 120, 8);
    WriteEvents(path, 120, 8, 12.5, start, {});
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, start + 4000, false);  // frame 50: 80 ms apart from the start
    EXPECT_EQ(WaitForPicture(window, 50), 50);
    window.Step(1);
    EXPECT_EQ(WaitForPicture(window, 51), 51);
    window.Show(1, start + 8000, false);  // the same file, further on
    EXPECT_EQ(WaitForPicture(window, 100), 100);
}

// A camera's own stream as the recorder keeps it: numbered pictures (MPEG-4,
// a key frame every 25) with their sound (AAC), 25 a second, but the camera
// paused half a second after picture 50; the event file names each
// picture's time and place in the file. The pictures carry the numbers from
// `firstNumber` on.
void RecordOwnStream(const std::string& path, int frames, int64_t startMs, int firstNumber = 0)
{
    const AVCodec* video = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVCodec* audio = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext* pictures = avcodec_alloc_context3(video);
    AVCodecContext* sound = avcodec_alloc_context3(audio);
    pictures->width = 176;
    pictures->height = 144;
    pictures->pix_fmt = AV_PIX_FMT_YUV420P;
    pictures->time_base = {1, 1000};
    pictures->gop_size = 25;
    pictures->max_b_frames = 0;
    pictures->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    sound->sample_rate = 16000;
    sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&sound->ch_layout, 1);
    sound->time_base = {1, 16000};
    sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ASSERT_GE(avcodec_open2(pictures, video, nullptr), 0);
    ASSERT_GE(avcodec_open2(sound, audio, nullptr), 0);
    std::vector<MediaTrack> tracks(2);
    tracks[0].kind = MediaTrack::Kind::Video;
    tracks[0].timeBase = {1, 1000};
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    avcodec_parameters_from_context(parameters, pictures);
    tracks[0].parameters = MediaTrack::Copy(parameters);
    avcodec_parameters_from_context(parameters, sound);
    tracks[1].kind = MediaTrack::Kind::Audio;
    tracks[1].timeBase = {1, 16000};
    tracks[1].parameters = MediaTrack::Copy(parameters);
    avcodec_parameters_free(&parameters);
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    MatroskaWriter writer;
    ASSERT_EQ(writer.Open(path, tracks), MatroskaWriter::OpenResult::Opened);
    EventFile events;
    events.Open(path, 1, 25);
    AVFrame* frame = av_frame_alloc();
    AVFrame* samples = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t sampleCount = 0;
    const auto take = [&](AVCodecContext* encoder, int track) {
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            MediaPacket media;
            media.packet.reset(av_packet_clone(packet));
            media.track = track;
            media.kind = tracks[track].kind;
            media.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            media.wallMs = track == 0 ? startMs + packet->pts : 0;
            if (writer.Write(media) == MatroskaWriter::WriteResult::Written && track == 0) {
                events.FrameWritten(writer.VideoPacketsWritten() - 1, media.wallMs, writer.LastVideoPositionMs());
            }
            av_packet_unref(packet);
        }
    };
    for (int number = 0; number < frames; ++number) {
        const int64_t ms = number * 40 + (number > 50 ? 500 : 0);
        // The sound up to this picture.
        while (sampleCount * 1000 / 16000 <= ms) {
            samples->format = AV_SAMPLE_FMT_FLTP;
            samples->nb_samples = sound->frame_size;
            samples->sample_rate = 16000;
            av_channel_layout_copy(&samples->ch_layout, &sound->ch_layout);
            av_frame_get_buffer(samples, 0);
            std::memset(samples->data[0], 0, static_cast<size_t>(sound->frame_size) * sizeof(float));
            samples->pts = sampleCount;
            sampleCount += sound->frame_size;
            avcodec_send_frame(sound, samples);
            av_frame_unref(samples);
            take(sound, 1);
        }
        const YuvFrame picture = NumberedFrame(firstNumber + number, 176, 144);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 176;
        frame->height = 144;
        const cv::Mat* planes[3] = {&picture.y, &picture.u, &picture.v};
        for (int plane = 0; plane < 3; ++plane) {
            frame->data[plane] = planes[plane]->data;
            frame->linesize[plane] = static_cast<int>(planes[plane]->step[0]);
        }
        frame->pts = ms;
        avcodec_send_frame(pictures, frame);
        take(pictures, 0);
    }
    avcodec_send_frame(pictures, nullptr);
    take(pictures, 0);
    writer.Close();
    events.Close();
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&samples);
    avcodec_free_context(&pictures);
    avcodec_free_context(&sound);
}

// A camera recorded as it sends plays with its sound, at the picture taken
// at the moment picked, by the camera's own timing; played on, it goes on to
// later pictures and says no failure, also where no sound can be heard (the
// test's machine has no sound device, as many a recorder's computer).
TEST_F(ReviewTest, ACamerasOwnStreamPlaysWithItsSoundAtThePickedPictureAndPlaysOn)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    RecordOwnStream(TempPath("rec/2016-05-01/10：00：00 #1.mkv"), 100, start);
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    ASSERT_EQ(window.Day().cameras.size(), 1u);
    window.Show(1, start + 1000, false);  // picture 25
    EXPECT_EQ(WaitForPicture(window, 25), 25);
    window.Show(1, start + 3000, false);  // after the pause: picture 62, not 75
    EXPECT_EQ(WaitForPicture(window, 62), 62);
    ASSERT_FALSE(window.Panes().empty());
    for (int round = 0; round < 250 && !window.Panes()[0]->HasSound(); ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(window.Panes()[0]->HasSound());

    window.Show(1, start + 200, false);
    ASSERT_EQ(WaitForPicture(window, 5), 5);
    window.TogglePlay();
    for (int round = 0; round < 400 && ShownNumber(window, 0) < 40; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_GE(ShownNumber(window, 0), 40) << "playing went on";
    for (const QLabel* label : window.Panes()[0]->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("无法播放"))) << label->text().toStdString();
    }
}

// The first 40 pictures of a camera's own stream still being recorded into `path`.
RecordingClock GrowingOwnStream(const std::string& path, int64_t startMs)
{
    RecordingClock clock;
    clock.path = path;
    clock.camera = 1;
    clock.framesPerSecond = 25;
    clock.frames = 40;
    clock.complete = false;
    RecordOwnStream(clock.path, 40, startMs);
    return clock;
}

// A recording still being written plays from a copy made aside; another
// recording opened while that copy is made plays itself, not the copy that
// arrives after it.
TEST_F(ReviewTest, ACopyMadeForTheRecordingBeforeNeverPlaysInPlaceOfTheOneOpened)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    const RecordingClock growing = GrowingOwnStream(TempPath("rec/2016-05-01/10：00：00 #1.mkv"), start);
    RecordingClock finished = growing;
    finished.path = TempPath("rec/2016-05-01/10：05：00 #1.mkv");
    finished.complete = true;
    RecordOwnStream(finished.path, 40, start + 300000, 500);

    MatroskaPlayer player;
    bool copying = false;
    QObject::connect(&player, &PanePlayer::waiting, [&copying](bool atTheEnd) { copying = atTheEnd; });
    const auto number = [&player] { return NumberOf(player.Picture()); };
    player.Open(growing, 10, false);
    EXPECT_TRUE(copying);
    player.Open(finished, 10, false);
    for (int round = 0; round < 500 && (copying || number() != 510); ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_FALSE(copying) << "the copy came";
    // What the copy could still set off has had its time.
    for (int round = 0; round < 30; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_EQ(number(), 510);
}

// A recording still being written that is finished while its copy plays
// goes on from the recording itself where the copy ends, up to its own end.
TEST_F(ReviewTest, ACopyPlayedToItsEndGoesOnInTheRecordingFinishedMeanwhile)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    RecordingClock clock = GrowingOwnStream(TempPath("rec/2016-05-01/10：00：00 #1.mkv"), start);

    MatroskaPlayer player;
    player.SetSpeed(4);
    bool copying = false;
    bool ended = false;
    int last = -1;
    QObject::connect(&player, &PanePlayer::waiting, [&copying](bool atTheEnd) { copying = atTheEnd; });
    QObject::connect(&player, &PanePlayer::ended, [&ended] { ended = true; });
    QObject::connect(&player, &PanePlayer::shown,
                     [&player, &last] { last = std::max(last, NumberOf(player.Picture())); });
    player.Open(clock, 30, true);
    for (int round = 0; round < 500 && copying; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    ASSERT_FALSE(copying) << "the copy of the first 40 pictures is made";
    // Meanwhile the recording went on to 80 pictures and was finished.
    const std::string whole = TempPath("whole.mkv");
    RecordOwnStream(whole, 80, start);
    ASSERT_EQ(::rename(whole.c_str(), clock.path.c_str()), 0);
    clock.frames = 80;
    clock.complete = true;
    player.SetClock(clock);
    for (int round = 0; round < 1000 && !ended; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    EXPECT_TRUE(ended);
    EXPECT_GE(last, 75) << "played past the copy's end, to the recording's";
}

// Whatever codec a recording was written with, the review plays it (the
// install script brings the decoders).
TEST_F(ReviewTest, EveryRecordingCodecPlaysAtThePickedFrame)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    std::vector<std::string> recorded;
    std::vector<std::string> noEncoder;
    for (const std::string& codec : RecordingCodecs()) {
        const int camera = static_cast<int>(recorded.size() + noEncoder.size()) + 1;
        const std::string path = TempPath("rec/2016-05-01/10：00：00 #" + std::to_string(camera) + ".avi");
        ::mkdir(TempPath("rec").c_str(), 0755);
        ::mkdir(TempPath("rec/2016-05-01").c_str(), 0755);
        // A size H.263 takes and a rate MPEG-1 takes.
        RecordingWriter writer;
        if (writer.Open(path, codec, 25, 176, 144) != RecordingWriter::OpenResult::Opened) {
            noEncoder.push_back(codec);
            continue;
        }
        for (int number = 0; number < 100; ++number) {
            writer.Write(NumberedFrame(number, 176, 144));
        }
        writer.Close();
        recorded.push_back(codec);
    }
    EXPECT_EQ(noEncoder, std::vector<std::string>{"I263"}) << "the one codec libavcodec cannot write";

    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    int camera = 0;
    for (const std::string& codec : RecordingCodecs()) {
        ++camera;
        if (std::find(recorded.begin(), recorded.end(), codec) == recorded.end()) {
            continue;
        }
        window.Show(camera, start + 2000, false);  // frame 50 at 25 fps
        EXPECT_EQ(WaitForPicture(window, 50), 50) << codec;
    }
}

// Playing to the end of one file goes on in the camera's next one.
TEST_F(ReviewTest, PlayingOnReachesTheNextFileOfTheCamera)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    Record("2016-05-01/10：00：00 #1.avi", 40, 8);  // five seconds
    const std::string next = Record("2016-05-01/10：00：05 #1.avi", 40, 8, "XVID", 100);
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, start + 4500, false);
    window.TogglePlay();
    ASSERT_TRUE(window.Playing());
    for (int round = 0; round < 500 && window.Panes()[0]->Path() != next; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_EQ(window.Panes()[0]->Path(), next);
    for (int round = 0; round < 250 && ShownNumber(window) < 100; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_GE(ShownNumber(window), 100) << "and shows its pictures";
}

// Today's recordings are still being written: no index, no frame count yet.
TEST_F(ReviewTest, ARecordingStillBeingWrittenPlaysAndTheDayRefreshes)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    ::mkdir(TempPath("rec/2016-05-01").c_str(), 0755);
    const std::string path = TempPath("rec/2016-05-01/10：00：00 #1.avi");
    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", 8, 160, 120), RecordingWriter::OpenResult::Opened);
    EventFile events;
    events.Open(path, 1, 8);
    for (int number = 0; number < 80; ++number) {
        writer.Write(NumberedFrame(number, 160, 120));
        events.FrameWritten(number, start + number * 125);
    }
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, start + 5000, false);
    EXPECT_EQ(WaitForPicture(window, 40), 40);

    // More of it, and a second camera, show after a refresh.
    for (int number = 80; number < 160; ++number) {
        writer.Write(NumberedFrame(number, 160, 120));
        events.FrameWritten(number, start + number * 125);
    }
    Record("2016-05-01/10：00：05 #2.avi", 16, 8);
    window.Refresh();
    WaitUntilRead(window);
    ASSERT_EQ(window.Day().cameras.size(), 2u);
    // The time map is written once a second: the end is known to within one.
    EXPECT_GE(window.Day().cameras[0].spans[0].endMs, start + 159 * 125 - 1000);
    ASSERT_EQ(window.Panes().size(), 1u) << "what is shown stays";
    window.Show(1, start + 15000, false);
    EXPECT_EQ(WaitForPicture(window, 120), 120);

    // Playing on past what was written when it was opened goes on into what came since.
    for (int number = 160; number < 200; ++number) {
        writer.Write(NumberedFrame(number, 160, 120));
        events.FrameWritten(number, start + number * 125);
    }
    window.Show(1, start + 19000, false);
    window.TogglePlay();
    for (int round = 0; round < 500 && ShownNumber(window) < 165; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_GE(ShownNumber(window), 165);
    writer.Close();
}

}  // namespace

namespace {

// The review window over a folder of hostile names, headers and event files:
// it lists, shows and plays what is ours and never throws.
TEST_F(ReviewTest, TheWindowOpensAHostileFolder)
{
    const std::string root = TempPath("hostile/");
    QDir().mkpath(QString::fromStdString(root));
    MakeHostileFolder(root);
    ReviewWindow window(root);
    window.resize(900, 600);
    window.show();
    WaitUntilRead(window);
    ASSERT_EQ(window.Days()->count(), 1);
    for (const CameraDay& camera : window.Day().cameras) {
        for (const RecordedSpan& span : camera.spans) {
            window.Show(camera.camera, span.startMs, false);
            window.Show(camera.camera, span.endMs + 1000, false);
        }
    }
    window.Timeline()->Zoom(0.5, 100);
    window.Timeline()->Zoom(4.0, 100);
    EXPECT_FALSE(window.grab().isNull());
    window.Show(1, 1462089600000 + 500, false);
    ASSERT_FALSE(window.Panes().empty());
    EXPECT_EQ(window.Panes().front()->Recording().frames, 20);
}

}  // namespace
