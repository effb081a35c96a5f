// The recording store: the one reader of our files (files past 1 GiB, files
// still being written or cut off, damaged ones), time maps with gaps and
// clock steps, days across midnight, names, folders and colour levels.
#include "camera/PixelConverter.h"
#include "camera/RawFrameDecoder.h"
#include "record/AviReader.h"
#include "record/EventFile.h"
#include "record/RecordFolder.h"
#include "record/RecordingNames.h"
#include "record/RecordingStore.h"
#include "record/RecordingWriter.h"
#include "record/MatroskaIndex.h"
#include "record/TimeMap.h"
#include "review/ReviewModel.h"
#include "review/SpanExport.h"
#include "record/RecordingRepair.h"
#include "record/Recycler.h"
#include "tests/HostileFolder.h"
#include "tests/RecordingFixture.h"
#include "tests/SparseAvi.h"
#include "tests/TestEnvironment.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <limits>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// Gives 0 when stat fails, so a missing file and an empty one look the same to the caller.
uint64_t SizeOf(const std::string& path)
{
    // The word struct is needed here: the function stat hides the type of the same name. For a
    // sparse file st_size is the full length, holes included.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Makes the files on disk that the tests then read back: Folder makes the place, Record fills it
// with a finished recording, and WriteEvents puts the clock times beside that recording. Frame
// numbers tie the three together: picture n of a recording is the one taken at times[n].
class StoreTest : public IsolatedSettingsTest {
protected:
    // Makes the folder with its missing parents and returns its path with a slash at the end, so
    // callers can append a file name directly. Calling it again for a folder that exists is
    // harmless, which is why "rec" and "rec/2016-05-01" can both be asked for.
    std::string Folder(const std::string& relative)
    {
        const std::string path = TempPath(relative);
        QDir().mkpath(QString::fromStdString(path));
        return path + "/";
    }

    // A recording made by the writer, `frames` numbered pictures.
    std::string Record(const std::string& path, int frames, double fps = 8, const std::string& codec = "XVID")
    {
        // The function returns a value, so it can't use the ASSERT macros, which need a void
        // function. A failed Open is noted as a failure and the loop runs on.
        RecordingWriter writer;
        EXPECT_EQ(writer.Open(path, codec, fps, 160, 120), RecordingWriter::OpenResult::Opened) << path;
        for (int number = 0; number < frames; ++number) {
            writer.Write(NumberedFrame(number, 160, 120));
        }
        // Closed before the path is handed out, so callers get a finished file. The tests that
        // need a broken one damage it afterwards.
        writer.Close();
        return path;
    }

    // The event file a recorder writes beside `recording`: frame f taken at times[f].
    void WriteEvents(const std::string& recording, const std::vector<int64_t>& times, double fps = 8)
    {
        // The rate given here is independent of the one the file was recorded at. The test with
        // frames 100 ms apart passes 10 while its recording was made at the default 8, since it is
        // the times list that says when a frame was taken.
        EventFile events;
        events.Open(recording, 1, fps);
        for (size_t frame = 0; frame < times.size(); ++frame) {
            events.FrameWritten(static_cast<int64_t>(frame), times[frame]);
        }
        events.Close();
    }

};

// Every kind of file the recording folder can hold, read by the one reader.
TEST_F(StoreTest, TheReaderFindsEveryWholeFrameOfEveryKindOfFile)
{
    const std::string folder = Folder("files");
    const std::string small = Record(folder + "small.avi", 40);
    // The plain cut leaves all 40 frames readable and just makes the file Unfinished. The torn
    // variant below also loses its last frame, so 39 frames remain and the last picture is number
    // 38.
    const std::string cut = Record(folder + "cut.avi", 40);
    ASSERT_TRUE(CutOffLikeACrash(cut));
    const std::string torn = Record(folder + "torn.avi", 40);
    ASSERT_TRUE(CutOffLikeACrash(torn, true));
    // 150 frames of 8 MiB: 1.2 GiB, a first RIFF part and an "AVIX" one.
    const std::string large = folder + "large.avi";
    ASSERT_TRUE(SparseAvi::Write(large, 150, 8, 8 << 20));
    // Killed past 1 GiB: the second part has neither index nor sizes.
    const std::string largeCut = folder + "large-cut.avi";
    ASSERT_TRUE(SparseAvi::Write(largeCut, 150, 8, 8 << 20, false));
    // These streams are temporaries, closed at the end of their statement, so the bytes are on
    // disk before a reader opens the files.
    std::ofstream(folder + "text.avi") << "not a recording";
    std::ofstream(folder + "empty.avi");
    // The literal is split in two because a hex escape takes in every hex digit that follows: the
    // A of "AVI " would otherwise become part of the last \xff. The file holds these 12 bytes and
    // no chunk after them.
    std::ofstream(folder + "header.avi") << "RIFF\xff\xff\xff\xff" << "AVI ";

    // Pictures are numbered from 0, so lastNumber is frames - 1 wherever it is looked at. A file
    // that is no AVI has 0 frames and 0 parts.
    struct Case {
        std::string path;
        AviCondition condition;
        int64_t frames;
        int parts;
        int64_t lastNumber;  // the picture the last frame carries, -1: not looked at
    };
    const Case cases[] = {
        {small, AviCondition::Complete, 40, 1, 39},
        {cut, AviCondition::Unfinished, 40, 1, 39},
        {torn, AviCondition::Unfinished, 39, 1, 38},
        {large, AviCondition::Complete, 150, 2, 149},
        {largeCut, AviCondition::Unfinished, 150, 2, 149},
        {folder + "text.avi", AviCondition::NotAvi, 0, 0, -1},
        {folder + "empty.avi", AviCondition::NotAvi, 0, 0, -1},
        {folder + "header.avi", AviCondition::NotAvi, 0, 0, -1},
        {folder + "missing.avi", AviCondition::NotAvi, 0, 0, -1},
    };
    // Keeps the two-part case honest. 150 frames of 8388608 bytes are 1258291200, above the
    // 1073741824 of kGiB; a smaller file would not show that frames beyond the first GiB are
    // found.
    EXPECT_GT(SizeOf(large), kGiB);
    for (const Case& c : cases) {
        AviReader reader;
        // The result of Open is not looked at, because half the table is meant to be refused. The
        // condition and the counts tell what came of it.
        reader.Open(c.path);
        EXPECT_EQ(reader.Condition(), c.condition) << c.path;
        EXPECT_EQ(reader.FrameCount(), c.frames) << c.path;
        EXPECT_EQ(reader.Parts(), c.parts) << c.path;
        // Summarize and InspectRecording are separate ways to ask about the same file. They must
        // agree with the opened reader, damaged files included.
        const AviReader::Summary summary = AviReader::Summarize(c.path);
        EXPECT_EQ(summary.condition, c.condition) << c.path;
        EXPECT_EQ(summary.frames, c.frames) << c.path;
        EXPECT_EQ(InspectRecording(c.path), c.condition) << c.path;
        if (c.lastNumber < 0) {
            continue;
        }
        std::vector<uint8_t> data;
        // Reading the last frame proves that the count is real: a count one too high would fail
        // here, and a shifted one would carry another number.
        ASSERT_TRUE(reader.ReadFrame(c.frames - 1, data)) << c.path;
        // The sparse files hold MJPG chunks that carry their number in the bytes, so they are
        // checked without decoding. The XVID recordings have to be decoded and the number read
        // from the picture.
        if (reader.Video().handler == "MJPG") {
            EXPECT_EQ(SparseFrameNumber(data), c.lastNumber) << c.path;
            EXPECT_TRUE(reader.Frames().back().key);
        } else {
            const PictureResult picture = DecodeFrame(c.path, c.frames - 1);
            ASSERT_TRUE(picture.ok) << c.path << ": " << picture.error;
            EXPECT_EQ(PictureNumber(picture.bgr), c.lastNumber) << c.path;
            // A key frame every two seconds at 8 fps, told from the index or from the frames themselves.
            EXPECT_EQ(reader.KeyFrameAtOrBefore(c.frames - 1), 32) << c.path;
        }
    }
}

// Damaged and hostile files: fewer frames or none, never a read outside the
// file, a throw or a hang.
TEST_F(StoreTest, DamagedHeadersGiveFewerFramesNeverAWrongOne)
{
    const std::string folder = Folder("damaged");
    const std::string model = Record(folder + "model.avi", 24);
    AviReader modelReader;
    ASSERT_TRUE(modelReader.Open(model));
    // The offsets come from the intact model. The copies are equal to it byte for byte before
    // patching, so the same offsets hit the same fields in them.
    const AviReader::Layout layout = modelReader.HeaderLayout();
    // Copies the model under a new name and overwrites bytes in place, leaving the length as it
    // was as long as the patch lies inside the file.
    const auto patched = [&](const std::string& name, uint64_t at, const std::string& bytes) {
        const std::string path = folder + name;
        std::ifstream in(model, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        // Closed first, so that the copy is fully written before the second stream opens the file.
        out.close();
        // Opened for reading and writing together: for writing alone the stream would empty the
        // file and leave nothing but the patch.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // Sizes in an AVI are little-endian, so these bytes are 0x7FFFFFF0. That is the largest signed
    // 32-bit value less 15: adding 16 or more overflows signed 32-bit arithmetic, which an end
    // computed as offset plus size would run into.
    const std::string huge("\xF0\xFF\xFF\x7F", 4);
    // mostFrames is a ceiling and not an exact count, since a damaged file may give fewer frames
    // than the model's 24. With a ceiling of 0 the count has to be 0.
    struct Case {
        std::string path;
        int64_t mostFrames;
    };
    // Each offset lands on one field. In idx1, 4 bytes skip the chunk's name and reach its size; 8
    // skip the chunk header and 8 more skip the first entry's name and flags and reach its offset.
    // Byte 16 follows the 12 bytes of the RIFF header and the 4 of "LIST", where the header list's
    // size stands.
    const Case cases[] = {
        // The old index's size runs far past the file.
        {patched("idx1-size.avi", layout.idx1 + 4, huge), 24},
        // An index entry points past the file.
        {patched("idx1-offset.avi", layout.idx1 + 8 + 8, huge), 24},
        // The header list claims gigabytes.
        {patched("hdrl-size.avi", 16, huge), 0},
        // A movi chunk of size zero in a loop of chunks.
        {patched("zero-chunk.avi", modelReader.PartList().front().moviOffset + 8, std::string(4, '\0')), 24},
        // The stream's format claims a negative, absurd size.
        {patched("strf.avi", layout.strh + 56 + 8 + 4, huge), 24},
    };
    for (const Case& c : cases) {
        AviReader reader;
        reader.Open(c.path);
        EXPECT_LE(reader.FrameCount(), c.mostFrames) << c.path;
        const uint64_t size = SizeOf(c.path);
        // A frame that is listed must lie wholly inside the file, whatever the patched sizes
        // claim.
        for (const AviFrame& frame : reader.Frames()) {
            EXPECT_LE(frame.offset + frame.size, size) << c.path;
        }
        std::vector<uint8_t> data;
        // What FrameCount promises ReadFrame must deliver: frames that can't be read are to be
        // left out of the count, not fail later.
        for (int64_t frame = 0; frame < reader.FrameCount(); ++frame) {
            EXPECT_TRUE(reader.ReadFrame(frame, data)) << c.path;
        }
        // The two nearest indexes outside the range. With a count of 0 this asks for frame 0, so a
        // file without frames is covered too.
        EXPECT_FALSE(reader.ReadFrame(reader.FrameCount(), data));
        EXPECT_FALSE(reader.ReadFrame(-1, data));
    }
}

// Checks how SplitTimeMap turns sparse points of frame and time into stretches of steady time, and
// that TimeOf and FrameAt of a stretch undo each other.
TEST(TimeMapTest, PiecesFollowTheClockAcrossGapsAndSteps)
{
    const int64_t t = 1462089600000;  // some moment
    // A map entry is a frame number and its wall time in milliseconds. Both ends of an expected
    // piece are inclusive: 30 frames give last frame 29.
    struct Case {
        const char* what;
        std::vector<TimePoint> map;
        int64_t frames;
        // Expected pieces: first frame, last frame, start, end.
        std::vector<std::array<int64_t, 4>> pieces;
    };
    // At 10 fps a frame lasts 100 ms. Past the last point the pace goes on: frame 10 at t + 1000
    // puts frame 14 at t + 1400. It runs backwards too: frame 5 at t + 500 puts frame 0 at t. In
    // the older file frame 11 has no point of its own, so it stays with the frames before the
    // silence at t + 1100, and the new piece starts at the named frame 12.
    const Case cases[] = {
        {"steady, 10 fps, a point every second",
         {{0, t}, {10, t + 1000}, {20, t + 2000}, {29, t + 2900}},
         30,
         {{0, 29, t, t + 2900}}},
        {"frames after the last point go on at its pace",
         {{0, t}, {10, t + 1000}},
         15,
         {{0, 14, t, t + 1400}}},
        {"a silence of 10 s, both sides named",
         {{0, t}, {10, t + 1000}, {12, t + 1200}, {13, t + 11200}, {23, t + 12200}},
         24,
         {{0, 12, t, t + 1200}, {13, 23, t + 11200, t + 12200}}},
        {"a silence in an older file, only the frame after it named",
         {{0, t}, {10, t + 1000}, {12, t + 11200}, {22, t + 12200}},
         23,
         {{0, 11, t, t + 1100}, {12, 22, t + 11200, t + 12200}}},
        {"the clock set back an hour",
         {{0, t}, {10, t + 1000}, {15, t + 1500}, {16, t - 3600000}, {26, t - 3599000}},
         27,
         {{0, 15, t, t + 1500}, {16, 26, t - 3600000, t - 3599000}}},
        {"points out of the file, out of order or out of time are passed over",
         {{0, t}, {-5, t}, {10, t + 1000}, {5, t + 2000}, {20, int64_t{1} << 60}, {20, t + 2000}, {500, t + 50000}},
         30,
         {{0, 29, t, t + 2900}}},
        {"a map that starts late: the first frames at the usual pace",
         {{5, t + 500}, {15, t + 1500}},
         20,
         {{0, 19, t, t + 1900}}},
    };
    for (const Case& c : cases) {
        const auto pieces = SplitTimeMap(c.map, c.frames, 10);
        // Stops the test when the counts differ, because the loop below uses the same index in
        // both lists.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.what;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].firstFrame, c.pieces[i][0]) << c.what << " piece " << i;
            EXPECT_EQ(pieces[i].lastFrame, c.pieces[i][1]) << c.what << " piece " << i;
            EXPECT_EQ(pieces[i].startMs, c.pieces[i][2]) << c.what << " piece " << i;
            EXPECT_EQ(pieces[i].endMs, c.pieces[i][3]) << c.what << " piece " << i;
            // Every frame of a piece is found again at its own time.
            for (int64_t frame = pieces[i].firstFrame; frame <= pieces[i].lastFrame; ++frame) {
                EXPECT_EQ(pieces[i].FrameAt(pieces[i].TimeOf(frame)), frame) << c.what << " frame " << frame;
            }
        }
    }
    // Uneven paces: every frame is found again at its own time, rounded as it may be.
    for (const double fps : {7.0, 12.5, 15.0, 29.97, 30.0}) {
        // A point at every 11th frame, cut to whole milliseconds: at 30 fps frame 11 falls at
        // 366.67 ms and is stored as 366. The last point is frame 297, so frames 298 and 299 also
        // try the pace beyond the last point.
        std::vector<TimePoint> map;
        for (int frame = 0; frame < 300; frame += 11) {
            map.emplace_back(frame, t + static_cast<int64_t>(frame * 1000.0 / fps));
        }
        const auto uneven = SplitTimeMap(map, 300, fps);
        // Rounding to milliseconds must not be taken for a gap, so the map stays in one piece.
        ASSERT_EQ(uneven.size(), 1u) << fps;
        for (int64_t frame = 0; frame < 300; ++frame) {
            EXPECT_EQ(uneven[0].FrameAt(uneven[0].TimeOf(frame)), frame) << fps << " fps, frame " << frame;
            // One millisecond before a frame's time the frame before it is still showing, so
            // FrameAt must not round to the nearest. Before frame 0 there is nothing, and the
            // answer stays 0.
            EXPECT_EQ(uneven[0].FrameAt(uneven[0].TimeOf(frame) - 1), std::max<int64_t>(0, frame - 1)) << fps << " fps, frame " << frame;
        }
    }
    // Hostile extremes neither overflow nor leave the piece.
    const auto pieces = SplitTimeMap({{0, t}, {10, t + 1000}}, 11, 10);
    // The piece has frames 0 to 10. Any later moment gives 10, any earlier one gives 0, and a
    // frame number beyond the end gives the time of the last frame.
    EXPECT_EQ(pieces[0].FrameAt(std::numeric_limits<int64_t>::max()), 10);
    EXPECT_EQ(pieces[0].FrameAt(std::numeric_limits<int64_t>::min()), 0);
    EXPECT_EQ(pieces[0].TimeOf(std::numeric_limits<int64_t>::max()), t + 1000);
}

// Checks RunsOf, which splits more coarsely than SplitTimeMap: a silence stays inside a run, while
// a step of the clock ends it.
TEST(TimeRunsTest, ARunEndsWhereTheClockIsSetBackOrJumpsFarAhead)
{
    const int64_t t = 1462075200000;
    struct Case {
        const char* what;
        std::vector<TimePoint> map;
        TimeRuns runs;
    };
    // Nine minutes of silence stay in one run and a jump of an hour splits it, while backwards one
    // second is enough. Runs keep the order of recording and may overlap: after the step back by a
    // second the second run, t to t + 500, lies inside the first and is neither merged nor sorted
    // away.
    const Case cases[] = {
        {"nothing recorded", {}, {}},
        {"a steady clock", {{0, t}, {10, t + 1000}, {20, t + 2000}}, {{t, t + 2000}}},
        {"a silence of minutes is not a step", {{0, t}, {1, t + 9 * 60000}, {2, t + 9 * 60000 + 100}},
         {{t, t + 9 * 60000 + 100}}},
        {"the clock set forward by an hour", {{0, t}, {1, t + 100}, {2, t + 3600100}, {3, t + 3600200}},
         {{t, t + 100}, {t + 3600100, t + 3600200}}},
        {"the clock set back by a second", {{0, t}, {1, t + 1000}, {2, t}, {3, t + 500}},
         {{t, t + 1000}, {t, t + 500}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunsOf(c.map), c.runs) << c.what;
    }
}

// The writer's event file names both frames around a silence and a step of
// the clock, and ends with the runs of time its recording covers.
TEST_F(StoreTest, TheEventFileNamesBothSidesOfAGapAndAStep)
{
    const std::string folder = Folder("2016-05-01");
    const std::string path = Record(folder + "10：00：00 #1.avi", 60);
    const int64_t t = LocalMs("2016-05-01 10:00:00");
    std::vector<int64_t> times;
    for (int frame = 0; frame < 60; ++frame) {
        // Both shifts stay in force once they start. Frame 19 is at t + 1900, frame 20 at t +
        // 32000, and frame 40 at t + 4000 + 30000 - 7200000, which is t - 7166000.
        int64_t at = t + frame * 100;
        if (frame >= 20) {
            at += 30000;  // a silence of 30 s after frame 19
        }
        if (frame >= 40) {
            at -= 2 * 3600000;  // then the clock set back two hours
        }
        times.push_back(at);
    }
    WriteEvents(path, times, 10);
    const auto contents = ReadEventFile(EventFilePath(path));
    ASSERT_TRUE(contents);
    // Both the frame and its exact time must match: a point with the right frame and a time worked
    // out from the pace would not do.
    const auto has = [&](int64_t frame) {
        return std::any_of(contents->timeMap.begin(), contents->timeMap.end(), [&](const TimePoint& point) {
            return point.first == frame && point.second == times[static_cast<size_t>(frame)];
        });
    };
    EXPECT_TRUE(has(19) && has(20)) << "both sides of the silence";
    EXPECT_TRUE(has(39) && has(40)) << "both sides of the step";

    // The parsed name is dereferenced without a check, which holds because this fixed name is a
    // valid one.
    const RecordingInfo info = ReadRecording(path, "2016-05-01", *ParseRecordingName("2016-05-01", "10：00：00 #1.avi"));
    // Three pieces here but two runs below: the 30 s of silence separates pieces, yet the clock
    // went on steadily, so the first run reaches from frame 0 to frame 39.
    ASSERT_EQ(info.pieces.size(), 3u);
    EXPECT_EQ(info.pieces[0].lastFrame, 19);
    EXPECT_EQ(info.pieces[1].firstFrame, 20);
    EXPECT_EQ(info.pieces[2].firstFrame, 40);
    EXPECT_EQ(info.pieces[2].startMs, times[40]);
    // Two runs of time: before and after the step.
    const auto runs = EstimateReach(path, {t, 1});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::pair<int64_t, int64_t>{times[0], times[39]}));
    EXPECT_EQ(runs[1], (std::pair<int64_t, int64_t>{times[40], times[59]}));
}

// A recording is on every day its frames fall in: past midnight, and the
// day before when the clock was set back over midnight.
TEST_F(StoreTest, ARecordingIsOnEveryDayItsFramesFallIn)
{
    const std::string root = Folder("rec");
    // An hour from 23:30: its second half is on the next day.
    const std::string night = Record(Folder("rec/2016-05-01") + "23：30：00 #1.avi", 73);
    std::vector<int64_t> nightTimes;
    for (int frame = 0; frame < 73; ++frame) {
        // 73 frames 50 s apart span 72 * 50 = 3600 s, exactly the hour. Midnight is 1800 s in, at
        // frame 36, and 00:20 is 3000 s in, at frame 60, the number expected further down.
        nightTimes.push_back(LocalMs("2016-05-01 23:30:00") + frame * 50000);
    }
    WriteEvents(night, nightTimes);
    // Camera 2 from 00:10 of the 3rd, its clock set back to 23:40 of the 2nd after a minute.
    const std::string stepped = Record(Folder("rec/2016-05-03") + "00：10：00 #2.avi", 20);
    std::vector<int64_t> steppedTimes;
    for (int frame = 0; frame < 20; ++frame) {
        // Frames 0 to 9 run from 00:10:00 to 00:10:54 on the 3rd, frames 10 to 19 from 23:40:00 to
        // 23:40:54 on the 2nd. 23:40:30 is five steps of 6 s after frame 10, hence frame 15.
        steppedTimes.push_back(frame < 10 ? LocalMs("2016-05-03 00:10:00") + frame * 6000
                                          : LocalMs("2016-05-02 23:40:00") + (frame - 10) * 6000);
    }
    WriteEvents(stepped, steppedTimes);
    // A folder of a day with no recording in it, and a name that is not ours.
    Folder("rec/2016-05-07");
    std::ofstream(Folder("rec/2016-05-08") + "10：00：06 #99999999999.avi") << "x";

    RecordingStore store(root);
    // Newest day first. The 2nd is listed though no folder of that date was made, because frames
    // of two recordings fall in it. The 7th and the 8th have folders but no recording, so they are
    // left out.
    EXPECT_EQ(store.Days(), (std::vector<std::string>{"2016-05-03", "2016-05-02", "2016-05-01"}));

    const DayTimeline second = LoadDay(store, "2016-05-02");
    ASSERT_EQ(second.cameras.size(), 2u);
    // The span found belongs to a file that lies in the folder of the day before.
    const RecordedSpan* afterMidnight = second.SpanAt(1, LocalMs("2016-05-02 00:20:00"));
    ASSERT_NE(afterMidnight, nullptr);
    EXPECT_EQ(afterMidnight->path, night);
    EXPECT_EQ(afterMidnight->FrameAt(LocalMs("2016-05-02 00:20:00")), 60);
    const RecordedSpan* setBack = second.SpanAt(2, LocalMs("2016-05-02 23:40:30"));
    ASSERT_NE(setBack, nullptr);
    EXPECT_EQ(setBack->path, stepped);
    EXPECT_EQ(setBack->FrameAt(LocalMs("2016-05-02 23:40:30")), 15);
    // The span starts at the step and not at the file's first frame; frames 0 to 9 belong to the
    // 3rd.
    EXPECT_EQ(setBack->firstFrame, 10);

    const DayTimeline third = LoadDay(store, "2016-05-03");
    // Camera 1 is not on this day: its hour ended at 00:30 on the 2nd.
    ASSERT_EQ(third.cameras.size(), 1u);
    ASSERT_EQ(third.cameras[0].spans.size(), 1u) << "only the stretch before the step is on the 3rd";
    EXPECT_EQ(third.cameras[0].spans[0].lastFrame, 9);
    // Camera 2 stopped at 00:10:54 before its clock was set back, so at 00:20 nothing is recorded.
    EXPECT_EQ(third.SpanAt(1, LocalMs("2016-05-03 00:20:00")), nullptr);
}

// A camera that fell silent for minutes inside one file: a gap on the ruler.
TEST_F(StoreTest, ASilenceInsideAFileIsAGap)
{
    const std::string path = Record(Folder("rec/2016-05-01") + "10：00：00 #1.avi", 40);
    std::vector<int64_t> times;
    for (int frame = 0; frame < 40; ++frame) {
        // Frame 19 is at 10:00:19 and frame 20 at 10:05:20. So 10:03:00 falls in the silence and
        // 10:05:25 is five frames later, frame 25.
        times.push_back(LocalMs("2016-05-01 10:00:00") + frame * 1000 + (frame >= 20 ? 5 * 60000 : 0));
    }
    WriteEvents(path, times);
    const DayTimeline day = LoadDay(TempPath("rec"), "2016-05-01");
    ASSERT_EQ(day.cameras.size(), 1u);
    ASSERT_EQ(day.cameras[0].spans.size(), 2u);
    EXPECT_EQ(day.SpanAt(1, LocalMs("2016-05-01 10:03:00")), nullptr);
    const RecordedSpan* after = day.SpanAt(1, LocalMs("2016-05-01 10:05:25"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->FrameAt(LocalMs("2016-05-01 10:05:25")), 25);
    // Compared by address: NextSpan points into the day's own list, so its result is good only as
    // long as the day lives and its lists are not changed.
    EXPECT_EQ(day.NextSpan(1, day.cameras[0].spans[0]), &day.cameras[0].spans[1]);
}

// What lies in the recording folder is outside input: nothing in it throws,
// overflows, hangs or is followed out of the folder.
TEST_F(StoreTest, AHostileFolderIsReadWithoutAThrowAndWithoutFollowingAnything)
{
    const std::string root = Folder("hostile");
    // Gives back the path of the one recording that is expected to be found; the 20 frames checked
    // below are its own.
    const std::string real = MakeHostileFolder(root);
    RecordingStore store(root);
    EXPECT_EQ(store.Days(), (std::vector<std::string>{"2016-05-01"}));
    const DayTimeline day = LoadDay(store, "2016-05-01");
    const RecordedSpan* span = day.SpanAt(1, 1462089600000 + 1000);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->path, real);
    EXPECT_EQ(span->frames, 20);
    // Limits that hold for whatever else was let into the timeline: sane camera numbers, times in
    // range and in order, and no more frames than the allowed maximum.
    for (const CameraDay& camera : day.cameras) {
        EXPECT_LE(camera.camera, 9999);
        for (const RecordedSpan& each : camera.spans) {
            EXPECT_TRUE(each.startMs >= 0 && each.startMs <= kLatestWallMs) << each.path;
            EXPECT_TRUE(each.endMs >= each.startMs && each.endMs <= kLatestWallMs) << each.path;
            EXPECT_LE(each.lastFrame, kMostFrames) << each.path;
            EXPECT_EQ(each.path.find("#6"), std::string::npos) << "a link is never read";
            EXPECT_EQ(each.path.find("#5"), std::string::npos) << "a pipe is never opened";
            for (const RecordedEvent& event : each.events) {
                EXPECT_TRUE(event.startMs >= 0 && event.endMs <= kLatestWallMs) << each.path;
            }
        }
    }
    // One of these is the pipe. Opening a pipe to read waits until somebody writes, so a reader
    // that did not look at the kind of file first would hang here instead of failing.
    for (const std::string& file : {root + "2016-05-01/10：00：08 #2.avi", root + "2016-05-01/10：00：11 #5.avi"}) {
        AviReader reader;
        EXPECT_FALSE(reader.Open(file)) << file;
        EXPECT_EQ(InspectRecording(file), AviCondition::NotAvi);
    }
    const std::string timeless = root + "2016-05-01/10：00：13 #7.mkv";
    // The quick inspection still calls the file complete. That its times overflow shows when the
    // blocks are walked, which leaves the list empty while the layout stays readable and the track
    // is known.
    EXPECT_EQ(InspectMatroska(timeless), MatroskaCondition::Complete);
    const MatroskaLayout layout = ReadMatroskaLayout(timeless, true);
    EXPECT_TRUE(layout.readable);
    EXPECT_EQ(layout.videoTrack, 1u);
    EXPECT_TRUE(layout.blocks.empty()) << "a cluster whose time overflows ends the walk";
    EXPECT_FALSE(ReadEventFile(root + "2016-05-01/10：00：11 #5.events.txt")) << "a pipe is not read";
    const auto contents = ReadEventFile(root + "2016-05-01/10：00：08 #2.events.txt");
    // The event file itself can be read, so there is a result, but an empty one. That differs from
    // the pipe above, which gives no result at all.
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->timeMap.empty()) << "no line of it holds a sane time";
    EXPECT_EQ(contents->framesPerSecond, 0);
    // Repair and the finder pass over all of it but our own, and change nothing outside.
    EXPECT_TRUE(FindUnfinishedRecordings(root, std::chrono::system_clock::now() + std::chrono::hours(1)).empty());
    // Recycling deletes only recordings of ours, never through a link.
    const auto removed = RecycleOldRecordings(root, {}, [](uint64_t) { return true; });
    for (const std::string& path : removed) {
        EXPECT_EQ(path.find("#6"), std::string::npos) << path;
    }
    // lstat looks at the link itself, where stat would follow it and report on its target.
    struct stat info {};
    EXPECT_EQ(::lstat((root + "2016-05-01/10：00：12 #6.avi").c_str(), &info), 0) << "the link itself stays";
    EXPECT_EQ(::stat("/etc/passwd", &info), 0);
}

// Checks that the test for a name and the parser accept the same names, and that the numbering
// writes names both would accept.
TEST(RecordingNameTest, OnlyOurNamesAndOurNumbersCount)
{
    // The colons in our names are the full-width ones, so the name with plain colons is refused.
    // Camera numbers run from 1 to 9999 without a leading zero. Copies are counted from 2, as the
    // first file has no number, so "(1)" is refused as well.
    const struct {
        const char* name;
        bool ours;
        int camera;
    } table[] = {
        {"14：03：22 #1.avi", true, 1},
        {"14：03：22 #12 (2).avi", true, 12},
        {"14：03：22 #3.mkv", true, 3},
        {"14：03：22 #9999.avi", true, 9999},
        {"10：00：06 #99999999999.avi", false, 0},
        {"14：03：22 #1 (99999999999).avi", false, 0},
        {"14：03：22 #0.avi", false, 0},
        {"14：03：22 #01.avi", false, 0},
        {"24：00：00 #1.avi", false, 0},
        {"14：60：00 #1.avi", false, 0},
        {"14:03:22 #1.avi", false, 0},
        {"14：03：22 #1.avi.part", false, 0},
        {"14：03：22 #1 (1).avi", false, 0},
        {"14：03：22 #1.events.txt", false, 0},
        {"", false, 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(IsRecordingFileName(row.name), row.ours) << row.name;
        // The parsed result is empty for a foreign name, so it is asked for a value before the
        // camera is read.
        const auto parsed = ParseRecordingName("2016-05-01", row.name);
        EXPECT_EQ(parsed.has_value(), row.ours) << row.name;
        if (parsed) {
            EXPECT_EQ(parsed->camera, row.camera) << row.name;
        }
    }
    // The date has to exist: 29 February passes in 2016, a leap year, and fails in 2015, and April
    // has no 31st. The whole name must be the date, with nothing after it.
    const struct {
        const char* day;
        bool ours;
    } days[] = {{"2016-05-01", true}, {"2016-02-29", true}, {"2015-02-29", false}, {"2016-13-01", false},
                {"2016-04-31", false}, {"20160501", false}, {"2016-05-01x", false}, {"99999-01-01", false}};
    for (const auto& row : days) {
        EXPECT_EQ(IsDayFolderName(row.day), row.ours) << row.day;
    }
    // The number goes before the extension. With 1 the name comes back unchanged, as the name
    // table above demands.
    EXPECT_EQ(NumberedRecordingName("/r/14：03：22 #1.mkv", 2), "/r/14：03：22 #1 (2).mkv");
    EXPECT_EQ(NumberedRecordingName("/r/14：03：22 #1.avi", 1), "/r/14：03：22 #1.avi");
}

// Two pictures of one camera in one second must both survive, and a taken name counts as taken
// whatever kind of file holds it.
TEST_F(StoreTest, SnapshotsOfOneSecondAreNumberedAndNeverReplaced)
{
    const std::string folder = Folder("snap");
    // LocalMs counts in milliseconds, time_t in seconds.
    const std::time_t time = LocalMs("2016-05-01 14:03:22") / 1000;
    const std::vector<uint8_t> first{'a'};
    const std::vector<uint8_t> second{'b'};
    // The camera is passed as an index from 0 and named from 1: 0 becomes #1 and, below, 1 becomes
    // #2.
    const SavedFile one = SaveSnapshotFile(folder, time, 0, first);
    const SavedFile two = SaveSnapshotFile(folder, time, 0, second);
    EXPECT_EQ(one.error, 0);
    EXPECT_EQ(two.error, 0);
    EXPECT_EQ(one.path, folder + "[20160501140322]#1.jpg");
    EXPECT_EQ(two.path, folder + "[20160501140322]#1 (2).jpg");
    std::ifstream in(one.path);
    EXPECT_EQ(in.get(), 'a') << "the first is kept";
    // A link named like the next snapshot is passed over, its target untouched.
    const std::string outside = TempPath("outside.txt");
    std::ofstream(outside) << "keep";
    // A plain open for writing would follow this link and overwrite the file outside. Its text is
    // read back at the end to show that this did not happen.
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "[20160501140322]#2.jpg").c_str()), 0);
    const SavedFile linked = SaveSnapshotFile(folder, time, 1, first);
    EXPECT_EQ(linked.path, folder + "[20160501140322]#2 (2).jpg");
    std::ifstream kept(outside);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

// One rule for every entry point: the setting when its folder is there, else
// beside the program, else under the videos folder.
TEST_F(StoreTest, TheDefaultFolderIsBesideTheProgramElseUnderTheVideos)
{
    const std::string program = Folder("program");
    // An empty setting means none was chosen. The call also makes the folder, which the next line
    // checks.
    EXPECT_EQ(RecordFolderFor("", program), program + "监控录像/");
    EXPECT_TRUE(QDir(QString::fromStdString(program + "监控录像")).exists());
    EXPECT_EQ(RecordFolderFor(TempPath("gone"), program), program + "监控录像/");
    const std::string chosen = Folder("chosen");
    // The setting is given without a slash at the end and comes back with one, so file names can
    // be appended to the result.
    EXPECT_EQ(RecordFolderFor(TempPath("chosen"), program), chosen);

    // A program folder nobody may write to (an installed program): checked
    // by a user who is not root, as a service would run.
    const std::string locked = Folder("locked");
    ::chmod(locked.c_str(), 0555);
    ::chmod(TempPath("").c_str(), 0755);
    // Open to everybody, so that the child can make its videos folder here after it has given up
    // root.
    const std::string home = Folder("home");
    ::chmod(home.c_str(), 0777);
    // Set before the fork, so the child inherits it and looks for the videos folder under this
    // home.
    qputenv("HOME", home.c_str());
    // Giving up root can't be taken back, so it is done in a child process and the test itself
    // keeps its rights. The child's exit code carries the answer.
    const pid_t child = ::fork();
    if (child == 0) {
        // Permission bits don't stop root, so root has to become another user first. The group
        // changes before the user, because after setuid the process may no longer change its
        // group. A test run by an ordinary user skips both.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        const std::string folder = RecordFolderFor("", locked);
        // rfind from position 0 can match only at the start, so this asks whether the folder lies
        // below the locked one.
        const bool beside = folder.rfind(locked, 0) == 0;
        ::_exit(beside ? 1 : (::access(folder.c_str(), W_OK) == 0 ? 0 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 3 says that the child could not change its user. Nothing was tried then, so the test is
    // skipped and not failed.
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no unprivileged user to try a locked program folder with";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the locked program folder was used; 2: the videos folder is not writable";
}

// Checks that MakeDayFolder hands back the reason as an errno value, with 0 also for a day folder
// that is there already.
TEST_F(StoreTest, ADayFolderThatCannotBeMadeSaysWhy)
{
    const std::string root = Folder("rec");
    const std::time_t time = LocalMs("2016-05-01 10:00:00") / 1000;
    EXPECT_EQ(MakeDayFolder(root, time).error, 0);
    EXPECT_EQ(MakeDayFolder(root, time).error, 0) << "made before";
    // The recording folder itself is not made on the way: when it is missing, the call fails.
    EXPECT_EQ(MakeDayFolder(TempPath("missing/"), time).error, ENOENT);
    std::ofstream(root + "2016-05-02") << "in the way";
    // 86400 s later is 10:00 on 2 May, the day whose name an ordinary file has just taken.
    EXPECT_EQ(MakeDayFolder(root, time + 86400).error, ENOTDIR);
    // A folder the recorder's user may not write into: asked as a user that is not root.
    const std::string locked = Folder("locked");
    ::chmod(locked.c_str(), 0555);
    ::chmod(TempPath("").c_str(), 0755);
    // The child passes the error itself back as its exit code. An exit code holds 0 to 255 and
    // Linux error numbers stay well below 255, so 255 is free to mean that the user could not be
    // changed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(255);
        }
        ::_exit(MakeDayFolder(locked, time).error);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 255) {
        GTEST_SKIP() << "no unprivileged user to try a locked folder with";
    }
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

// A picture of another size than the file's neither ends nor spoils the file.
TEST_F(StoreTest, AFrameOfAnotherSizeIsScaledIntoTheFile)
{
    const std::string path = Folder("size") + "mixed.avi";
    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", 8, 160, 120), RecordingWriter::OpenResult::Opened);
    EXPECT_TRUE(writer.Write(NumberedFrame(0, 160, 120)));
    // One picture is twice the file's size with the same shape, the next is smaller and of another
    // shape, 3:2 instead of 4:3. The last has the file's own size again and shows that the writer
    // recovers.
    EXPECT_TRUE(writer.Write(NumberedFrame(1, 320, 240)));
    EXPECT_TRUE(writer.Write(NumberedFrame(2, 96, 64)));
    EXPECT_TRUE(writer.Write(NumberedFrame(3, 160, 120)));
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Close());
    const FileContents contents = ReadNumberedFile(path);
    // The numbers are still readable after scaling, which shows that each picture got in whole,
    // once and in order.
    EXPECT_EQ(contents.numbers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(contents.size, cv::Size(160, 120));
}

// Grey levels from 0 to 255 through every way a picture comes in, recorded
// by every kind of file, read back by an outside decoder: the levels a
// camera sent are the levels a player shows, at the dark and the bright end
// too.
TEST_F(StoreTest, EveryInputKeepsItsGreyLevelsInTheRecording)
{
    constexpr int kWidth = 256;
    constexpr int kHeight = 64;
    // Used as the width of one band in columns. 256 / 16 gives 16 bands as well, so the last one
    // is band 15.
    constexpr int kBands = 16;  // 16 columns of one level each
    // Band 0 is level 0, band 1 is 17 and band 15 is 15 * 17 = 255, so the ramp touches both ends
    // of the range.
    const auto level = [](int band) { return std::min(255, band * 17); };
    // The ramp as a camera's full-range picture.
    cv::Mat grey(kHeight, kWidth, CV_8UC1);
    for (int x = 0; x < kWidth; ++x) {
        grey.col(x).setTo(level(x / kBands));
    }
    // Encodes the ramp as one JPEG with the given chroma layout, using libavcodec directly, so the
    // picture does not depend on the code under test.
    const auto jpegOf = [&](AVPixelFormat format) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        AVCodecContext* encoder = avcodec_alloc_context3(codec);
        encoder->width = kWidth;
        encoder->height = kHeight;
        encoder->pix_fmt = format;
        encoder->time_base = {1, 8};
        // Asks for a fixed quantiser instead of a bit rate. 2 is a very fine one, so the loss in
        // the JPEG stays small against the tolerance of the final check.
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * 2;
        EXPECT_GE(avcodec_open2(encoder, codec, nullptr), 0);
        AVFrame* frame = av_frame_alloc();
        frame->format = format;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        // Copied row by row, because the rows of the frame may be padded: linesize can be larger
        // than the width.
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(frame->data[0] + y * frame->linesize[0], grey.ptr(y), kWidth);
        }
        // Both layouts have half the columns of chroma. 4:2:0 also halves the rows, 32 instead of
        // 64, while 4:2:2 keeps them all.
        const int chromaRows = format == AV_PIX_FMT_YUVJ420P ? kHeight / 2 : kHeight;
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < chromaRows; ++y) {
                // 128 is the neutral chroma value, so the picture is pure grey.
                std::memset(frame->data[plane] + y * frame->linesize[plane], 128, kWidth / 2);
            }
        }
        frame->quality = encoder->global_quality;
        AVPacket* packet = av_packet_alloc();
        avcodec_send_frame(encoder, frame);
        avcodec_receive_packet(encoder, packet);
        // Copied out before the packet is freed, since the data belongs to the packet.
        std::vector<uint8_t> bytes(packet->data, packet->data + packet->size);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        return bytes;
    };
    // A YUYV camera sends limited-range luma.
    std::vector<uint8_t> yuyv(kWidth * kHeight * 2);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Squeezes 0 to 255 into 16 to 235: level 0 becomes 16, level 17 becomes 16 + 15 = 31
            // and level 255 becomes 235. The decoder has to undo this for the levels to come back.
            yuyv[(y * kWidth + x) * 2] = static_cast<uint8_t>(16 + std::lround(level(x / kBands) * 219.0 / 255.0));
            yuyv[(y * kWidth + x) * 2 + 1] = 128;
        }
    }
    const std::vector<uint8_t> jpeg420 = jpegOf(AV_PIX_FMT_YUVJ420P);
    const std::vector<uint8_t> jpeg422 = jpegOf(AV_PIX_FMT_YUVJ422P);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    // The same JPEG as a GStreamer pipeline's decoder hands it on: I420 in full range.
    AVFrame* planes = av_frame_alloc();
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        avcodec_open2(decoder, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        // Allocated by the library, which adds the padding behind the data that its decoders need;
        // the plain vector has none.
        av_new_packet(packet, static_cast<int>(jpeg420.size()));
        std::memcpy(packet->data, jpeg420.data(), jpeg420.size());
        avcodec_send_packet(decoder, packet);
        // The frame holds its own reference to the picture, so it stays good after the decoder is
        // freed below.
        avcodec_receive_frame(decoder, planes);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
    }

    const std::string folder = Folder("levels");
    // make fills the frame in the way of one source. The functions capture this test's buffers by
    // reference, so those have to live until the loop is done.
    struct Input {
        const char* name;
        std::function<bool(YuvFrame&)> make;
    };
    RawFrameDecoder decoder;
    PixelConverter converter;
    // The YUYV row is kWidth * 2 = 512 bytes, two per pixel. The planes of the pipeline are passed
    // as plain YUV420P, a format name that does not say they are full range.
    const Input inputs[] = {
        {"yuyv", [&](YuvFrame& out) { return decoder.Decode(V4L2_PIX_FMT_YUYV, yuyv.data(), yuyv.size(), kWidth, kHeight, kWidth * 2, out); }},
        {"mjpeg420", [&](YuvFrame& out) { return decoder.Decode(V4L2_PIX_FMT_MJPEG, jpeg420.data(), jpeg420.size(), kWidth, kHeight, 0, out); }},
        {"mjpeg422", [&](YuvFrame& out) { return decoder.Decode(V4L2_PIX_FMT_MJPEG, jpeg422.data(), jpeg422.size(), kWidth, kHeight, 0, out); }},
        {"gstreamer", [&](YuvFrame& out) { return converter.FromPlanes(AV_PIX_FMT_YUV420P, planes->data, planes->linesize, kWidth, kHeight, out, true); }},
        {"network", [&](YuvFrame& out) { return converter.FromBgr(bgr, out); }},
    };
    // Five inputs into two codecs make ten files. The frame is made anew for each, so no codec
    // sees what another left in it.
    for (const Input& input : inputs) {
        for (const char* codec : {"XVID", "MJPG"}) {
            YuvFrame frame;
            ASSERT_TRUE(input.make(frame)) << input.name;
            const std::string path = folder + input.name + "-" + codec + ".avi";
            RecordingWriter writer;
            ASSERT_EQ(writer.Open(path, codec, 8, kWidth, kHeight), RecordingWriter::OpenResult::Opened);
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(writer.Write(frame));
            }
            ASSERT_TRUE(writer.Close());
            // FFmpeg's reader is named explicitly, so the file is judged by a decoder other than
            // the project's own reader.
            cv::VideoCapture capture(path, cv::CAP_FFMPEG);
            cv::Mat shown;
            ASSERT_TRUE(capture.read(shown)) << path;
            for (int band = 0; band < kWidth / kBands; ++band) {
                // Taken from the middle row and the middle of the band, band 3 at column 3 * 16 +
                // 8 = 56, because compression and halved chroma blur the edges between bands. In a
                // grey picture the three channels are nearly equal, so green stands for them.
                const int seen = shown.at<cv::Vec3b>(kHeight / 2, band * kBands + kBands / 2)[1];
                // 4 leaves room for compression and rounding but not for a mixed-up range: black
                // shown as 16 instead of 0 is far outside it, and so is the neighbouring band, 17
                // levels away.
                EXPECT_NEAR(seen, level(band), 4) << input.name << " into " << codec << ", level " << level(band);
            }
        }
    }
    // Freed after the loop, because the gstreamer input reads these planes once for each codec.
    av_frame_free(&planes);
}

}  // namespace
