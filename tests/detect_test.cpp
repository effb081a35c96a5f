// Finding motion and faces, and keeping the events beside the recording.
#include "detect/EventTracker.h"
#include "detect/FaceFinder.h"
#include "detect/FaceSearchPlan.h"
#include "detect/MotionDetector.h"
#include "detect/MotionZones.h"
#include "engine/CameraWorker.h"
#include "record/EventFile.h"
#include "tests/SceneFixture.h"
#include "tests/TestEnvironment.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace {

struct Scene {
    const char* name;
    cv::Size size;
    int fps;
    double seconds;
    int sensitivity;
    std::vector<Walker> walkers;
    std::function<void(cv::Mat& luma, double t, cv::RNG& rng)> change;  // lights, noise, labels, balls
    std::vector<std::pair<double, double>> expected;                  // events: from, to (s)
    ZoneMask zones{};                                                  // cells that never raise motion
    bool black = false;                                                // a black picture instead of the room
};

// An event that has ended, with its times in seconds and its peak as a percentage of the picture,
// since the share is multiplied by 100 before the tracker sees it.
struct Found {
    double from;
    double to;
    double peak;
};

// Runs a scene through the detector and the event rule the camera worker uses.
std::vector<Found> EventsIn(const Scene& scene, cv::Rect ignore = {})
{
    const cv::Mat room = scene.black ? cv::Mat(scene.size, CV_8UC1, cv::Scalar(0)) : Room(scene.size);
    MotionDetector detector(scene.sensitivity);
    detector.SetZones(scene.zones);
    EventTracker events(kMotionLooksToStart, kEventQuietMs);
    std::vector<Found> found;
    const auto note = [&](const EventChange& change) {
        if (change.what == EventChange::Ended) {
            found.push_back({change.startMs / 1000.0, change.endMs / 1000.0, change.peak});
        }
    };
    cv::RNG rng(11);
    cv::Mat frame;
    const int frames = static_cast<int>(scene.seconds * scene.fps);
    for (int index = 0; index < frames; ++index) {
        const double t = static_cast<double>(index) / scene.fps;
        room.copyTo(frame);
        for (const Walker& walker : scene.walkers) {
            DrawWalker(frame, walker, t);
        }
        if (scene.change) {
            scene.change(frame, t, rng);
        }
        const double share = detector.Look(frame, ignore, static_cast<int64_t>(t * 1000));
        note(events.Look(static_cast<int64_t>(t * 1000), share >= detector.Threshold(), share * 100));
    }
    note(events.Finish());
    return found;
}

// Scales and shifts the brightness in place. Results are clipped to 0..255: with gain 1.2 and
// offset 15, a pixel of 200 becomes exactly 255, and so does anything brighter, so detail in
// bright areas is lost as in an overexposed picture.
void Lights(cv::Mat& luma, double gain, double offset)
{
    luma.convertTo(luma, CV_8UC1, gain, offset);
}

void Noise(cv::Mat& luma, cv::RNG& rng, double sigma)
{
    // Noise has both signs, so it is made and added in 16 bits. In 8 bits the negative half would
    // be clipped to 0 before the addition and the picture would only get brighter. The conversion
    // back clips the sum: 3 with noise of -8 ends as 0.
    cv::Mat noise(luma.size(), CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    luma.convertTo(wide, CV_16SC1);
    wide += noise;
    wide.convertTo(luma, CV_8UC1);
}

// The cells a screen at `area` of a 640 x 480 picture lies in.
ZoneMask CellsOf(cv::Rect area, cv::Size size = {640, 480})
{
    ZoneMask zones;
    const cv::Point first = ZoneMask::CellAt(size, area.tl());
    const cv::Point last = ZoneMask::CellAt(size, area.br() - cv::Point(1, 1));
    for (int row = first.y; row <= last.y; ++row) {
        for (int column = first.x; column <= last.x; ++column) {
            zones.SetMasked(column, row, true);
        }
    }
    return zones;
}

const cv::Rect kScreen(410, 90, 100, 70);

TEST(MotionTest, ScenesGiveExactlyTheEventsInThem)
{
    const cv::Size vga(640, 480);
    const auto ball = [](Ball each) {
        return [each](cv::Mat& luma, double t, cv::RNG&) { DrawBall(luma, each, t); };
    };
    // Two levels brighter every second on part of the picture: a change of light, not motion.
    const auto sunlight = [](cv::Mat& luma, double t, cv::RNG&) {
        cv::Mat patch = luma(cv::Rect(40, 40, 240, 180));
        patch += cv::Scalar(std::min(100.0, 2.0 * t));
    };
    const std::vector<Scene> scenes = {
        {"a still picture", vga, 8, 12, kDefaultSensitivity, {}, nullptr, {}},
        {"someone crosses from 4 s to 7 s", vga, 8, 12, kDefaultSensitivity, {{4.0, 7.0}}, nullptr, {{4.0, 7.0}}},
        {"the same at 25 fps", vga, 25, 12, kDefaultSensitivity, {{4.0, 7.0}}, nullptr, {{4.0, 7.0}}},
        {"the same at 1080p", cv::Size(1920, 1080), 15, 10, kDefaultSensitivity, {{3.0, 6.0}}, nullptr, {{3.0, 6.0}}},
        {"two people 6 s apart are two events", vga, 8, 16, kDefaultSensitivity, {{2.0, 3.5}, {9.5, 11.0}}, nullptr,
         {{2.0, 3.5}, {9.5, 11.0}}},
        {"lights on at 3 s and off at 7 s, nothing moves", vga, 8, 12, kDefaultSensitivity, {},
         [](cv::Mat& luma, double t, cv::RNG&) {
             if (t >= 3 && t < 7) {
                 Lights(luma, 1.2, 15);
             } else if (t >= 7) {
                 Lights(luma, 0.6, 0);
             }
         },
         {}},
        {"a dimmer turned up a little at 4 s, nothing moves", vga, 8, 10, kDefaultSensitivity, {},
         [](cv::Mat& luma, double t, cv::RNG&) {
             if (t >= 4) {
                 Lights(luma, 1.12, 6);
             }
         },
         {}},
        {"sunlight on a wall growing slowly brighter, nothing moves", vga, 8, 60, kDefaultSensitivity, {}, sunlight, {}},
        {"the same looked at once a second (a sub-stream's key frames)", vga, 1, 60, kDefaultSensitivity, {}, sunlight,
         {}},
        {"automatic exposure within half a second, nothing moves", vga, 15, 10, kDefaultSensitivity, {},
         [](cv::Mat& luma, double t, cv::RNG&) { Lights(luma, 1.0 - 0.25 * std::clamp((t - 3) / 0.5, 0.0, 1.0), 0); },
         {}},
        {"automatic exposure over two seconds, nothing moves", vga, 15, 10, kDefaultSensitivity, {},
         [](cv::Mat& luma, double t, cv::RNG&) { Lights(luma, 1.0 - 0.3 * std::clamp((t - 3) / 2, 0.0, 1.0), 0); },
         {}},
        {"a noisy camera looking at a still room", vga, 15, 10, kMaxSensitivity, {},
         [](cv::Mat& luma, double, cv::RNG& rng) { Noise(luma, rng, 8); }, {}},
        {"a noisy camera and someone crossing", vga, 15, 10, kDefaultSensitivity, {{3.0, 6.0}},
         [](cv::Mat& luma, double, cv::RNG& rng) { Noise(luma, rng, 8); }, {{3.0, 6.0}}},
        {"a small thing at the highest sensitivity", vga, 8, 10, kMaxSensitivity, {{3.0, 6.0, 0.08}}, nullptr,
         {{3.0, 6.0}}},
        {"the same thing at the lowest sensitivity", vga, 8, 10, kMinSensitivity, {{3.0, 6.0, 0.08}}, nullptr, {}},
        {"the test source's ball, 40 pixels across, at the default sensitivity", vga, 15, 10, kDefaultSensitivity, {},
         ball({3.0, 6.0}), {{3.0, 6.0}}, {}, true},
        {"a dark ball as large crossing the room", vga, 15, 10, kDefaultSensitivity, {}, ball({3.0, 6.0, 20}),
         {{3.0, 6.0}}},
        {"the ball in a noisy camera's picture", vga, 15, 10, kDefaultSensitivity, {},
         [](cv::Mat& luma, double t, cv::RNG& rng) {
             DrawBall(luma, Ball{3.0, 6.0, 20}, t);
             Noise(luma, rng, 8);
         },
         {{3.0, 6.0}}},
        {"a ball half as large is too small for the lowest sensitivity", vga, 15, 10, kMinSensitivity, {},
         ball({3.0, 6.0, 20, 20}), {}},
        {"a flickering screen that is masked", vga, 15, 12, kDefaultSensitivity, {},
         [](cv::Mat& luma, double, cv::RNG& rng) { DrawFlicker(luma, kScreen, rng); }, {}, CellsOf(kScreen)},
        {"the same at the highest sensitivity", vga, 15, 12, kMaxSensitivity, {},
         [](cv::Mat& luma, double, cv::RNG& rng) { DrawFlicker(luma, kScreen, rng); }, {}, CellsOf(kScreen)},
        {"the masked screen and someone crossing the picture", vga, 15, 12, kDefaultSensitivity, {{4.0, 7.0}},
         [](cv::Mat& luma, double, cv::RNG& rng) { DrawFlicker(luma, kScreen, rng); }, {{4.0, 7.0}},
         CellsOf(kScreen)},
        {"someone crossing only masked cells", vga, 8, 10, kMaxSensitivity, {{3.0, 6.0, 0.1}}, nullptr, {},
         [] {
             ZoneMask middle;
             for (int column = 0; column < kZoneColumns; ++column) {
                 for (int row = 5; row <= 6; ++row) {
                     middle.SetMasked(column, row, true);
                 }
             }
             return middle;
         }()},
    };
    for (const Scene& scene : scenes) {
        const std::vector<Found> found = EventsIn(scene);
        ASSERT_EQ(found.size(), scene.expected.size()) << scene.name;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].from, scene.expected[i].first, 0.5) << scene.name << ": start of event " << i;
            EXPECT_NEAR(found[i].to, scene.expected[i].second, 0.5) << scene.name << ": end of event " << i;
            EXPECT_GT(found[i].peak, 0) << scene.name;
        }
    }
}

// Nobody masked the screen: it is motion at first, then it is learned as an
// area that changes all the time and left out, while the rest of the picture
// is watched as before; once it has been quiet for a while it counts again.
TEST(MotionTest, ARestlessAreaNobodyMaskedIsNotOneEndlessEvent)
{
    const cv::Size vga(640, 480);
    Scene scene{"a screen on from 0 s to 100 s, someone crossing at 80 s and at 140 s", vga, 8, 160,
                kDefaultSensitivity, {{80.0, 83.0}, {140.0, 143.0}},
                [](cv::Mat& luma, double t, cv::RNG& rng) {
                    if (t < 100) {
                        DrawFlicker(luma, kScreen, rng);
                    }
                },
                {}};
    const std::vector<Found> found = EventsIn(scene);
    ASSERT_GE(found.size(), 3u);
    EXPECT_LT(found[0].from, 1.0) << "the screen is motion at first";
    EXPECT_LT(found[0].to, 70.0) << "but not for ever";
    const auto near = [&](double from, double to) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Found& each) { return std::abs(each.from - from) < 0.5 && std::abs(each.to - to) < 0.5; });
    };
    EXPECT_TRUE(near(80.0, 83.0)) << "someone crossing while the screen is left out";
    EXPECT_TRUE(near(140.0, 143.0)) << "someone crossing after the screen went off";
    for (const Found& each : found) {
        EXPECT_FALSE(each.from > 1.0 && each.to < 79.0) << "no event from the screen once it is learned: " << each.from;
    }

    // The area is told, so that it can be masked for good.
    MotionDetector detector;
    const cv::Mat room = Room(vga);
    cv::RNG rng(3);
    cv::Mat frame;
    bool busySeen = false;
    for (int index = 0; index < 8 * 70; ++index) {
        room.copyTo(frame);
        DrawFlicker(frame, kScreen, rng);
        detector.Look(frame, {}, index * 125);
        busySeen = busySeen || detector.BusyAreaChanged();
    }
    EXPECT_TRUE(busySeen) << "the recording on motion still follows it";
    const ZoneMask busy = detector.BusyCells();
    EXPECT_GT(busy.MaskedCount(), 0);
    for (int row = 0; row < kZoneRows; ++row) {
        for (int column = 0; column < kZoneColumns; ++column) {
            if (busy.Masked(column, row)) {
                // The screen's cells, or the edge of one beside them that its blur reaches.
                EXPECT_TRUE(CellsOf(kScreen + cv::Size(8, 8) - cv::Point(4, 4)).Masked(column, row)) << column << "," << row;
            }
        }
    }
}

TEST(ZoneMaskTest, CellsMapToPicturesOfAnySizeAndReadBackAsStored)
{
    struct Case {
        cv::Size size;
        cv::Point point;
        cv::Point cell;
    };
    for (const Case& each : std::vector<Case>{{{640, 480}, {0, 0}, {0, 0}},
                                              {{640, 480}, {39, 39}, {0, 0}},
                                              {{640, 480}, {40, 40}, {1, 1}},
                                              {{640, 480}, {639, 479}, {15, 11}},
                                              {{640, 480}, {700, -5}, {15, 0}},
                                              {{1920, 1080}, {960, 540}, {8, 6}},
                                              {{100, 50}, {99, 49}, {15, 11}}}) {
        EXPECT_EQ(ZoneMask::CellAt(each.size, each.point), each.cell) << each.size << " " << each.point;
        EXPECT_TRUE(ZoneMask::CellRect(each.size, each.cell.x, each.cell.y).contains(
            {std::clamp(each.point.x, 0, each.size.width - 1), std::clamp(each.point.y, 0, each.size.height - 1)}));
    }
    // The cells cover every pixel once, also where the size does not divide.
    cv::Mat covered(50, 100, CV_8UC1, cv::Scalar(0));
    for (int row = 0; row < kZoneRows; ++row) {
        for (int column = 0; column < kZoneColumns; ++column) {
            covered(ZoneMask::CellRect(covered.size(), column, row)) += 1;
        }
    }
    EXPECT_EQ(cv::countNonZero(covered == 1), 100 * 50);

    ZoneMask mask;
    EXPECT_EQ(mask.ToText(), "") << "nothing masked is stored as nothing";
    mask.SetMasked(0, 0, true);
    mask.SetMasked(15, 11, true);
    mask.SetMasked(3, 5, true);
    const std::string text = mask.ToText();
    EXPECT_EQ(text.size(), 48u);
    EXPECT_EQ(text.substr(0, 4), "0001");
    EXPECT_EQ(text.substr(44, 4), "8000");
    EXPECT_EQ(ZoneMask::FromText(text), mask);
    EXPECT_EQ(mask.MaskedCount(), 3);
    mask.SetMasked(3, 5, false);
    mask.SetMasked(16, 0, true);  // outside the grid: nothing
    EXPECT_EQ(mask.MaskedCount(), 2);
    for (const std::string& bad : std::vector<std::string>{"12", std::string(48, 'g'), std::string(47, '0') + " ", std::string(52, '0')}) {
        EXPECT_FALSE(ZoneMask::FromText(bad)) << bad;
    }
    EXPECT_EQ(ZoneMask::FromText(std::string(48, 'F'))->MaskedCount(), kZoneColumns * kZoneRows);
}

// Runs one scene twice, with and without the label's area ignored. The second run proves that the
// clock is strong enough to trigger an event, without which the first result would mean nothing.
TEST(MotionTest, TheTimeLabelIsNotMotion)
{
    const cv::Size size(640, 480);
    const cv::Point origin = LabelOrigin(size.width, size.height);
    Scene scene{"a ticking clock", size, 8, 10, kMaxSensitivity, {}, [origin](cv::Mat& luma, double t, cv::RNG&) {
                    // Every digit changes every second, where the label goes.
                    const char digit = static_cast<char>('0' + static_cast<int>(t) % 10);
                    // Every 0 is replaced by the current digit: at 3.5 s the text is "3333-33-33
                    // 33:33:33". All digits thus change together once a second, which is more
                    // change than a real clock shows.
                    std::string text = "0000-00-00 00:00:00";
                    std::replace(text.begin(), text.end(), '0', digit);
                    cv::putText(luma, text, origin, cv::FONT_HERSHEY_DUPLEX, 0.7, cv::Scalar(255), 1);
                }, {}};
    EXPECT_EQ(EventsIn(scene, TimeLabelArea(origin)).size(), 0u);
    EXPECT_GT(EventsIn(scene).size(), 0u) << "the clock alone would be motion where it is not ignored";
}

TEST(MotionTest, TheChangedAreaIsWhereSomethingMoved)
{
    const cv::Mat room = Room(cv::Size(1280, 720));
    MotionDetector detector;
    // The detector is given the still room first, so that the rectangle drawn later is a change
    // against a known picture and not part of the first one.
    for (int i = 0; i < 4; ++i) {
        detector.Look(room);
    }
    EXPECT_TRUE(detector.ChangedArea().empty()) << "nothing moved yet";
    cv::Mat frame = room.clone();
    const cv::Rect someone(800, 200, 120, 300);
    cv::rectangle(frame, someone, cv::Scalar(15), cv::FILLED);
    EXPECT_GT(detector.Look(frame), detector.Threshold());
    const cv::Rect found = detector.ChangedArea();
    // The two limits work together. The person covers 120 x 300 = 36000 pixels: at least 28800 of
    // them must lie inside the area, and the area may not exceed 72000. The first alone would
    // accept the whole frame, the second alone a tiny spot.
    EXPECT_GE((found & someone).area(), someone.area() * 8 / 10) << found;
    EXPECT_LE(found.area(), someone.area() * 2) << found;
}

TEST(EventTrackerTest, OneFrameIsNothingAndQuietEndsAnEvent)
{
    // Three looks with motion in a row start an event and 3000 ms without motion end it. The
    // single hit at 0 is cancelled by the miss at 100, so the run counts from 200 and its third
    // look, at 400, starts the event.
    EventTracker tracker(3, 3000);
    EXPECT_EQ(tracker.Look(0, true, 5).what, EventChange::None);
    EXPECT_EQ(tracker.Look(100, false, 0).what, EventChange::None);
    EXPECT_EQ(tracker.Look(200, true, 2).what, EventChange::None);
    EXPECT_EQ(tracker.Look(300, true, 4).what, EventChange::None);
    const EventChange started = tracker.Look(400, true, 3);
    EXPECT_EQ(started.what, EventChange::Started);
    EXPECT_EQ(started.startMs, 200) << "dated from the first frame of the run";
    EXPECT_EQ(tracker.Look(1000, true, 9).what, EventChange::None);
    // Quiet is measured from the last motion at 1000: at 3999 it has lasted 2999 ms, one short,
    // and at 4000 exactly 3000, which is enough. `Idle` lets time pass without a new frame.
    EXPECT_EQ(tracker.Idle(3999).what, EventChange::None);
    const EventChange ended = tracker.Idle(4000);
    EXPECT_EQ(ended.what, EventChange::Ended);
    EXPECT_EQ(ended.endMs, 1000);
    EXPECT_DOUBLE_EQ(ended.peak, 9);
    // The event was already handed out as ended, so finishing must not report it a second time.
    EXPECT_EQ(tracker.Finish().what, EventChange::None);
}

class EventFileTest : public IsolatedSettingsTest {
protected:
    // Writes `frames` frames at `fps` from wall clock `startMs`, calling `each` before every frame.
    void Frames(EventFile& file, int64_t firstFrame, int frames, double fps, int64_t startMs,
                const std::function<void(int64_t frame, int64_t ms)>& each = nullptr)
    {
        // Times count from `firstFrame`, so that frame is at `startMs` whatever its number. At
        // 12.5 fps frames are 80 ms apart. `each` runs before `FrameWritten`, so an event noted at
        // frame 40 is known to the file before that frame's time is.
        for (int64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
            const int64_t ms = startMs + static_cast<int64_t>((frame - firstFrame) * 1000 / fps);
            if (each) {
                each(frame, ms);
            }
            file.FrameWritten(frame, ms);
        }
    }
};

TEST_F(EventFileTest, EventsAndTheTimeMapAreReadBackAsWritten)
{
    const std::string recording = TempPath("10：00：00 #1.avi");
    EXPECT_EQ(EventFilePath(recording), TempPath("10：00：00 #1.events.txt"));
    EXPECT_EQ(RecordingPathOf(EventFilePath(recording)), recording);
    constexpr int64_t kStart = 1462111200000;  // 2016-05-01 14:00:00 UTC
    {
        EventFile file;
        file.Open(recording, 1, 8);
        // Camera frames come at 12.5 fps while the file says 8: the map must tell.
        Frames(file, 0, 100, 12.5, kStart, [&](int64_t frame, int64_t ms) {
            // The begin time lies in the past: frame 30 is at 2400 ms and 160 ms earlier is 2240
            // ms, which is frame 28. The file therefore has to find the frame for a time it has
            // already passed.
            if (frame == 30) {
                file.Began(EventKind::Motion, ms - 160);  // found two frames after it began
            }
            if (frame == 40) {
                file.Began(EventKind::Face, ms);
                file.Measure(EventKind::Face, 2);
            }
            if (frame == 50) {
                file.Measure(EventKind::Motion, 3.25);
                file.Ended(EventKind::Face, ms - 80);
            }
            if (frame == 71) {
                file.Ended(EventKind::Motion, ms - 80);
            }
        });
        file.Close();
    }
    const auto contents = ReadEventFile(EventFilePath(recording));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->camera, 1);
    EXPECT_DOUBLE_EQ(contents->framesPerSecond, 8);
    // The last of the 100 frames is at 99 x 80 = 7920 ms, so one entry per second from 0 to 7
    // makes at least eight. Frames fall on an 80 ms grid, so the first one past a full second is
    // 13 frames or 1040 ms on, hence the 80 ms of slack below.
    ASSERT_GE(contents->timeMap.size(), 8u);
    EXPECT_EQ(contents->timeMap.front(), (std::pair<int64_t, int64_t>{0, kStart}));
    EXPECT_EQ(contents->timeMap.back(), (std::pair<int64_t, int64_t>{99, kStart + 99 * 80}));
    for (size_t i = 1; i < contents->timeMap.size(); ++i) {
        EXPECT_LE(contents->timeMap[i].second - contents->timeMap[i - 1].second, 1000 + 80)
            << "a second apart, to the next frame";
        EXPECT_EQ(contents->timeMap[i].second - kStart, contents->timeMap[i].first * 80);
    }
    ASSERT_EQ(contents->events.size(), 2u);
    // Motion comes first although the face event ended before it, so events are listed by their
    // start and not by their end.
    const RecordedEvent& motion = contents->events[0];
    EXPECT_EQ(motion.kind, EventKind::Motion);
    EXPECT_EQ(motion.startFrame, 28);
    EXPECT_EQ(motion.endFrame, 70);
    EXPECT_EQ(motion.startMs, kStart + 28 * 80);
    EXPECT_EQ(motion.endMs, kStart + 70 * 80);
    // The tolerance allows for a measure kept to one decimal: both 3.2 and 3.3 pass for 3.25.
    EXPECT_NEAR(motion.measure, 3.25, 0.051);
    EXPECT_TRUE(motion.finished);
    const RecordedEvent& face = contents->events[1];
    EXPECT_EQ(face.kind, EventKind::Face);
    EXPECT_EQ(face.startFrame, 40);
    EXPECT_EQ(face.endFrame, 49);
    EXPECT_DOUBLE_EQ(face.measure, 2);
}

TEST_F(EventFileTest, AnEventAcrossACutIsInBothFiles)
{
    constexpr int64_t kStart = 1462111200000;
    EventFile file;
    file.Open(TempPath("10：00：00 #1.avi"), 1, 8);
    Frames(file, 0, 40, 8, kStart, [&](int64_t frame, int64_t ms) {
        if (frame == 20) {
            file.Began(EventKind::Motion, ms);
        }
    });
    // Opening the next recording without closing the first is the cut. The running event is closed
    // at the first file's last frame, 39, and goes on in the second from frame 0, with that file's
    // first time as its start.
    file.Open(TempPath("10：00：05 #1.avi"), 1, 8);
    Frames(file, 0, 40, 8, kStart + 5000, [&](int64_t frame, int64_t ms) {
        // Ended once the frame that last moved is in the file.
        if (frame == 17) {
            // Frames are 125 ms apart at 8 fps, so this time belongs to frame 16, the end expected
            // in the second file.
            file.Ended(EventKind::Motion, ms - 125);
        }
    });
    file.Close();
    const auto first = ReadEventFile(TempPath("10：00：00 #1.events.txt"));
    const auto second = ReadEventFile(TempPath("10：00：05 #1.events.txt"));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->events.size(), 1u);
    EXPECT_EQ(first->events[0].startFrame, 20);
    EXPECT_EQ(first->events[0].endFrame, 39);
    ASSERT_EQ(second->events.size(), 1u);
    EXPECT_EQ(second->events[0].startFrame, 0);
    EXPECT_EQ(second->events[0].startMs, kStart + 5000);
    EXPECT_EQ(second->events[0].endFrame, 16);
}

// An event that outlasts minutes of frames keeps its first frame (the recent
// frames the writer keeps to date an event with are long gone by its end).
TEST_F(EventFileTest, ALongEventKeepsItsFirstFrame)
{
    constexpr int64_t kStart = 1462111200000;
    const std::string recording = TempPath("10：00：00 #1.avi");
    {
        EventFile file;
        file.Open(recording, 1, 8);
        Frames(file, 0, 6000, 15, kStart, [&](int64_t frame, int64_t ms) {
            if (frame == 20) {
                file.Began(EventKind::Motion, ms);
            }
            if (frame == 5500) {
                file.Ended(EventKind::Motion, ms - 66);  // the frame before was the last that moved
            }
        });
        file.Close();
    }
    const auto contents = ReadEventFile(EventFilePath(recording));
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->events.size(), 1u);
    EXPECT_EQ(contents->events[0].startFrame, 20);
    EXPECT_EQ(contents->events[0].endFrame, 5499);
}

TEST_F(EventFileTest, AFileCutOffByACrashStillReads)
{
    constexpr int64_t kStart = 1462111200000;
    const std::string recording = TempPath("10：00：00 #1.avi");
    {
        EventFile file;
        file.Open(recording, 2, 8);
        Frames(file, 0, 50, 8, kStart, [&](int64_t frame, int64_t ms) {
            if (frame == 10) {
                file.Began(EventKind::Motion, ms);
            }
        });
        // No Close: the process died. What follows is the half line it was writing.
    }
    // (The destructor closed it as an end would; append a torn line by hand.)
    std::ofstream(EventFilePath(recording), std::ios::app) << "time\t56\t14621112";
    // The torn line has no final field, unlike the complete lines in the test below. If it were
    // read, frame 56 with a shortened time would become the last entry of the map.
    const auto contents = ReadEventFile(EventFilePath(recording));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->timeMap.back().first, 49) << "the torn line is not read";
    ASSERT_EQ(contents->events.size(), 1u);
    EXPECT_EQ(contents->events[0].startFrame, 10);
}

TEST_F(EventFileTest, AStartWithoutItsEndRunsToTheLastFrameKnown)
{
    const std::string path = TempPath("crash.events.txt");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read. There is no line that ends the motion, so its end must come from the last
    // `time` line: frame 16 at 3000 ms.
    std::ofstream(path) << "camera\t1\tfps\t8\ntime\t0\t1000\tx\nstart\tmotion\t3\t1375\tx\ntime\t8\t2000\tx\n"
                           "time\t16\t3000\tx\n";
    const auto contents = ReadEventFile(path);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->events.size(), 1u);
    EXPECT_FALSE(contents->events[0].finished);
    EXPECT_EQ(contents->events[0].startFrame, 3);
    EXPECT_EQ(contents->events[0].endFrame, 16);
    EXPECT_EQ(contents->events[0].endMs, 3000);
    EXPECT_FALSE(ReadEventFile(TempPath("missing.events.txt")));
}

// A photograph of a face that Debian ships (matplotlib's sample data).
const char* const kFacePhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

TEST(FaceTest, TheCascadeFindsTheFaceInAPhotographAndNoneInARoom)
{
    FaceFinder finder(DefaultFaceCascadePath());
    ASSERT_TRUE(finder.Loaded()) << DefaultFaceCascadePath() << " (package opencv-data)";
    const cv::Mat photo = cv::imread(kFacePhoto, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty()) << kFacePhoto << " (package python-matplotlib-data)";
    EXPECT_EQ(finder.Count(photo), 1);
    // The same face in a 1080p frame, where the search works on a smaller copy.
    cv::Mat frame = Room(cv::Size(1920, 1080));
    cv::Mat large;
    cv::resize(photo, large, cv::Size(), 1.5, 1.5);
    // The target rectangle has exactly the size of the enlarged photograph, so the pixels are
    // written into `frame` itself. OpenCV throws if the rectangle reaches outside the frame, which
    // matters when the scale or position is changed.
    large.copyTo(frame(cv::Rect(600, 150, large.cols, large.rows)));
    EXPECT_EQ(finder.Count(frame), 1);
    EXPECT_EQ(finder.Count(Room(cv::Size(640, 480))), 0);
}

TEST(FaceTest, SearchesRunAsideAtMostTwiceASecondPerCamera)
{
    FaceFinder finder(DefaultFaceCascadePath());
    ASSERT_TRUE(finder.Loaded());
    const cv::Mat photo = cv::imread(kFacePhoto, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty());
    EXPECT_TRUE(finder.Offer(0, photo, 1000));
    EXPECT_FALSE(finder.Offer(0, photo, 1100)) << "the camera's last frame is still waiting or too recent";
    EXPECT_TRUE(finder.Offer(1, Room(cv::Size(640, 480)), 1100)) << "another camera has its own room";
    std::optional<FaceResult> first;
    std::optional<FaceResult> second;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!first || !second) && std::chrono::steady_clock::now() < deadline) {
        // A result can be taken only once, so one already held must be kept. Calling `Take` again
        // would replace it with nothing while the loop waits for the other camera. The deadline
        // turns a search that never finishes into a failed assertion instead of a hang.
        first = first ? first : finder.Take(0);
        second = second ? second : finder.Take(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->timeMs, 1000);
    EXPECT_EQ(first->faces, 1);
    EXPECT_EQ(second->faces, 0);
    EXPECT_FALSE(finder.Take(0)) << "a result is handed out once";
    // The limit is 500 ms from the last accepted frame, at 1000: 1499 is too early and 1500 is
    // just in time. The refused offer at 1100 does not count, or 1500 would be refused too.
    EXPECT_FALSE(finder.Offer(0, photo, 1499));
    EXPECT_TRUE(finder.Offer(0, photo, 1500));
}

TEST(FaceTest, NoFaceIsFoundInAMaskedZone)
{
    FaceFinder finder(DefaultFaceCascadePath(), 0);
    ASSERT_TRUE(finder.Loaded());
    const cv::Mat photo = cv::imread(kFacePhoto, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty());
    const auto result = [&finder](int camera) {
        std::optional<FaceResult> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!found && std::chrono::steady_clock::now() < deadline) {
            found = finder.Take(camera);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    };
    // The half of the picture with the face is masked: nothing is found there.
    const cv::Rect upper(0, 0, photo.cols, photo.rows / 2);
    ASSERT_TRUE(finder.Offer(0, photo, 1000, {upper}));
    const auto masked = result(0);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->faces, 0);
    ASSERT_TRUE(finder.Offer(1, photo, 1000, {cv::Rect(0, photo.rows * 9 / 10, photo.cols, photo.rows / 10)}));
    const auto open = result(1);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->faces, 1) << "a zone away from the face changes nothing";
}

TEST(FaceTest, OnlyFacesCentredWhereAskedAreLookedFor)
{
    FaceFinder finder(DefaultFaceCascadePath());
    ASSERT_TRUE(finder.Loaded());
    const cv::Mat photo = cv::imread(kFacePhoto, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(photo.empty());
    // A coarse map of the picture (a quarter of its size): the face is in its upper middle.
    const cv::Size coarse(photo.cols / 4, photo.rows / 4);
    struct Case {
        cv::Rect wanted;  // in the coarse map
        int faces;
    };
    const Case cases[] = {
        {cv::Rect(0, 0, coarse.width, coarse.height), 1},
        {cv::Rect(0, coarse.height * 3 / 4, coarse.width, coarse.height / 4), 0},  // the bottom only
        {cv::Rect(coarse.width * 2 / 5, coarse.height / 5, coarse.width / 5, coarse.height / 5), 1},
        {cv::Rect(), 0},
    };
    for (const Case& c : cases) {
        cv::Mat where(coarse, CV_8UC1, cv::Scalar(0));
        where(c.wanted).setTo(cv::Scalar(1));
        EXPECT_EQ(finder.Count(photo, where), c.faces) << c.wanted;
    }
}

TEST(FaceSearchPlanTest, LastingMotionIsSearchedOnceInTwoSecondsUnlessItMovesSomewhereNew)
{
    const auto cells = [](std::initializer_list<std::pair<int, int>> places) {
        CellSet set;
        for (const auto& [column, row] : places) {
            set.set(static_cast<size_t>(row * kZoneColumns + column));
        }
        return set;
    };
    FaceSearchPlan plan;
    EXPECT_TRUE(plan.Next(cells({{5, 5}}), 0).none()) << "motion of one frame is not searched";
    const CellSet first = plan.Next(cells({{5, 5}}), 100);
    EXPECT_EQ(first, FaceSearchPlan::Grown(cells({{5, 5}})));
    EXPECT_EQ(first.count(), 9u) << "the cell and those around it";
    EXPECT_EQ(FaceSearchPlan::Grown(cells({{0, 0}})).count(), 4u) << "a corner has three neighbours";
    plan.Searched(first, 100);
    struct Step {
        std::initializer_list<std::pair<int, int>> moved;
        int64_t ms;
        size_t due;  // cells to search
    };
    const Step steps[] = {
        {{{5, 5}}, 600, 0},            // the same place, searched lately
        {{{5, 5}, {9, 5}}, 700, 0},    // somewhere new, but for one frame only
        {{{5, 5}, {9, 5}}, 800, 9},    // lasting there: its nine cells, not the old ones
        {{{5, 5}}, 2099, 0},
        {{{5, 5}}, 2100, 9},           // two seconds after: the old place again
        {{{5, 5}}, 50, 9},             // a clock set back does not stop the search
    };
    for (const Step& step : steps) {
        const CellSet due = plan.Next(cells(step.moved), step.ms);
        EXPECT_EQ(due.count(), step.due) << step.ms;
        plan.Searched(due, step.ms);
    }
}

TEST(FaceSearchPlanTest, ASearchHoldsTheNextForItsShareOfThePicture)
{
    const auto cell = [](int column, int row) {
        CellSet set;
        set.set(static_cast<size_t>(row * kZoneColumns + column));
        return set;
    };
    struct Case {
        double share;     // of the picture the first search covered
        int64_t heldMs;   // how long something new then waits
    };
    const Case cases[] = {{1.0, FaceSearchPlan::kWholePictureHoldMs},
                          {0.5, FaceSearchPlan::kWholePictureHoldMs / 2},
                          {0.02, 30},
                          {4.0, FaceSearchPlan::kWholePictureHoldMs}};
    for (const Case& c : cases) {
        FaceSearchPlan plan;
        plan.Next(cell(2, 2), 0);
        const CellSet first = plan.Next(cell(2, 2), 10);
        ASSERT_TRUE(first.any());
        plan.Searched(first, 10, c.share);
        // Somewhere new, lasting, frame after frame: due only once the hold is over.
        plan.Next(cell(12, 9), 10 + c.heldMs - 2);
        EXPECT_TRUE(plan.Next(cell(12, 9), 10 + c.heldMs - 1).none()) << c.share;
        EXPECT_EQ(plan.Next(cell(12, 9), 10 + c.heldMs), FaceSearchPlan::Grown(cell(12, 9))) << c.share;
    }
}

TEST(FaceTest, AMissingModelSearchesNothing)
{
    FaceFinder finder("/nonexistent/haarcascade_frontalface_default.xml");
    EXPECT_FALSE(finder.Loaded());
    // This is the camera's first offer, so the refusal can only come from the model that failed to
    // load and not from the time limit.
    EXPECT_FALSE(finder.Offer(0, Room(cv::Size(64, 48)), 0));
}

}  // namespace
