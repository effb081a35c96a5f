// Network cameras read with our own libavformat source and recorded as they
// send them into Matroska, against real RTSP cameras (rtsp-camera.py) and
// servers of the test's own on 127.0.0.1.
#include "camera/CameraSources.h"
#include "camera/NetworkSource.h"
#include "record/MatroskaWriter.h"
#include "tests/MediaProbe.h"
#include "tests/SilentServer.h"
#include "tests/RtspCamera.h"
#include "tests/TestHttpServer.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <cstring>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace std::chrono_literals;
using namespace media_probe;
using Clock = std::chrono::steady_clock;

// Uses the system clock because packet.wallMs is compared with it; elapsed times and deadlines use
// the steady Clock instead, which no clock change can move.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives an empty string for a track without parameters, so a comparison with an expected codec
// fails instead of following a null pointer.
std::string CodecName(const MediaTrack& track)
{
    return track.parameters ? avcodec_get_name(track.parameters->codec_id) : "";
}

// A negative index means the source has no such track and gives null, so callers assert on the
// pointer before using it. The pointer leads into the source's own track list and must not outlive
// the source.
const MediaTrack* TrackOf(const NetworkSource& source, MediaTrack::Kind kind)
{
    const int index = kind == MediaTrack::Kind::Video ? source.VideoTrack() : source.AudioTrack();
    return index >= 0 ? &source.Tracks()[index] : nullptr;
}

// Reads for `duration`, handing each packet to `take`.
int ReadFor(NetworkSource& source, std::chrono::milliseconds duration, const std::function<void(MediaPacket&)>& take)
{
    // The deadline is checked between reads only, so a Read that waits can carry the loop past
    // `duration`.
    const auto until = Clock::now() + duration;
    int failures = 0;
    while (Clock::now() < until) {
        MediaPacket packet;
        // The first read that gives no packet ends the loop, so the result is 0 or 1 and what
        // `take` counted up to then still stands.
        if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
            ++failures;
            break;
        }
        // The packet lives for this one turn of the loop; a `take` that wants to keep it has to
        // take its own with Share(), as the cut test does.
        take(packet);
    }
    return failures;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand in the test body itself, before a camera is started.
#define REQUIRE_CAMERA_TOOL()                                                        \
    if (!RtspCamera::ToolThere()) {                                                  \
        GTEST_SKIP() << "the RTSP camera tool is not beside the project";            \
    }

// googletest builds a new fixture for each test, so each has an empty folder of its own. The
// folder is removed with the fixture, after the locals of the test body, writers and sources among
// them, are gone.
class NetworkTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }
    QTemporaryDir m_folder;
};

// The expected wall time is the media time plus the smallest arrival minus media seen. In the
// jitter case the differences are 10030, 10005, 10000 and 10050, so 1400 becomes 11400. In the
// jump case they go from 10000 to 70000, and the old minimum has to be dropped: 1400 becomes
// 71400, not 11400. With nothing observed, the media time comes back unchanged.
TEST(ArrivalClockTest, PicturesAreTimedByThePacketThatWaitedLeast)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> arrivalAndMedia;
        int64_t media;
        int64_t wall;
    };
    const Case cases[] = {
        {"nothing seen yet", {}, 500, 500},
        {"steady", {{11000, 1000}, {11100, 1100}, {11200, 1200}}, 1300, 11300},
        {"jitter: the least delayed packet counts",
         {{11030, 1000}, {11105, 1100}, {11200, 1200}, {11350, 1300}},
         1400,
         11400},
        // Read late in one burst (while the tracks were learned): the last one waited least.
        {"a burst", {{20000, 0}, {20000, 100}, {20000, 200}, {20000, 900}}, 0, 19100},
        // The stream's time jumps back a minute (a camera that restarted its count).
        {"a jump", {{11000, 1000}, {11100, 1100}, {71200, 1200}, {71300, 1300}}, 1400, 71400},
    };
    for (const Case& c : cases) {
        ArrivalClock clock;
        for (const auto& [arrival, media] : c.arrivalAndMedia) {
            clock.Observe(arrival, media);
        }
        EXPECT_EQ(clock.WallAt(c.media), c.wall) << c.what;
    }
}

TEST(ArrivalClockTest, ACameraClockThatRunsSlowOrFastIsFollowed)
{
    // 600 ms a minute is one percent, 6 s over the whole run. With +600 the smallest difference is
    // the oldest one, so a clock that kept its minimum for ever would end about 6 s off; the limit
    // below is 20 * 600 / 60 + 20 = 220 ms.
    for (const int64_t driftPerMinuteMs : {-600, 600}) {
        ArrivalClock clock;
        int64_t worst = 0;
        // Ten minutes at 25 pictures a second, 20 ms of jitter on top of 100 ms of delay.
        for (int64_t picture = 0; picture < 25 * 600; ++picture) {
            const int64_t media = picture * 40;
            // The true time the picture was taken: after one minute of media at +600, 1,000,000 +
            // 60,000 + 600 = 1,060,600.
            const int64_t taken = 1'000'000 + media + media * driftPerMinuteMs / 60000;
            // The jitter term runs through all values from 0 to 19 within every 20 pictures, as 7
            // and 20 share no factor. So a picture with the bare 100 ms of delay comes up
            // regularly, and taken + 100 is the time the clock should find.
            clock.Observe(taken + 100 + (picture * 7) % 20, media);
            // The first 30 s are observed but not judged, which gives the clock time to settle.
            if (picture > 25 * 30) {
                worst = std::max(worst, std::abs(clock.WallAt(media) - (taken + 100)));
            }
        }
        // 20 s of drift at most, plus jitter.
        EXPECT_LE(worst, 20 * std::abs(driftPerMinuteMs) / 60 + 20) << driftPerMinuteMs;
    }
}

TEST_F(NetworkTest, EachCodecIsReadWithItsSoundAndRecordedAsSent)
{
    REQUIRE_CAMERA_TOOL();
    struct Case {
        const char* codec;
        const char* audio;
    };
    const Case cases[] = {{"h264", "aac"}, {"h265", "opus"}, {"mjpeg", "pcmu"}, {"h264", "pcma"}};
    // All cameras are started before the first is waited for, so their start-up times overlap
    // instead of adding up.
    std::vector<std::unique_ptr<RtspCamera>> cameras;
    for (const Case& c : cases) {
        cameras.push_back(std::make_unique<RtspCamera>(RtspCamera::Setup{.codec = c.codec, .audio = c.audio}));
    }
    for (size_t index = 0; index < cameras.size(); ++index) {
        const Case& c = cases[index];
        ASSERT_TRUE(cameras[index]->Ready()) << c.codec << ": " << cameras[index]->Errors();
        NetworkSource source(cameras[index]->Address());
        ASSERT_TRUE(source.Open()) << c.codec << ": " << source.Error();
        const MediaTrack* video = TrackOf(source, MediaTrack::Kind::Video);
        const MediaTrack* audio = TrackOf(source, MediaTrack::Kind::Audio);
        ASSERT_NE(video, nullptr) << c.codec;
        ASSERT_NE(audio, nullptr) << c.codec;
        EXPECT_EQ(CodecName(*video), FfmpegCodecName(c.codec));
        EXPECT_EQ(CodecName(*audio), FfmpegCodecName(c.audio));

        // Both codecs are in the name because h264 occurs twice; the video codec alone would make
        // the last case write over the first one's file.
        const std::string file = File(std::string(c.codec) + "-" + c.audio + ".mkv");
        MatroskaWriter writer;
        ASSERT_EQ(writer.Open(file, source.Tracks()), MatroskaWriter::OpenResult::Opened) << c.codec;
        int videoPackets = 0;
        int audioPackets = 0;
        int keyFrames = 0;
        int pictures = 0;
        // Counts video packets from the first key frame on, that frame included. It is worked out
        // here independently of the writer, which is expected to begin its file at the same
        // packet.
        int afterFirstKey = 0;
        std::map<int, int64_t> lastDts;
        bool ordered = true;
        bool timed = true;
        YuvFrame picture;
        const int64_t started = NowMs();
        ReadFor(source, 2500ms, [&](MediaPacket& packet) {
            const bool isVideo = packet.kind == MediaTrack::Kind::Video;
            (isVideo ? videoPackets : audioPackets) += 1;
            // emplace leaves an existing entry alone and says so through `inserted`: a track's
            // first packet passes without a comparison, later ones are held against the dts before
            // them. Tracks are kept apart because each has its own time base, and equal values are
            // allowed.
            auto [last, inserted] = lastDts.emplace(packet.track, packet.packet->dts);
            ordered = ordered && (inserted || packet.packet->dts >= last->second);
            last->second = packet.packet->dts;
            if (isVideo) {
                keyFrames += packet.key ? 1 : 0;
                afterFirstKey += keyFrames > 0 ? 1 : 0;
                // The window is wide, 3 s before the start to 1 s ahead of now, so it catches a
                // wrong epoch or unit rather than small errors of timing.
                timed = timed && packet.wallMs > started - 3000 && packet.wallMs < NowMs() + 1000;
                if (source.Decode(packet, picture)) {
                    ++pictures;
                    EXPECT_EQ(picture.Width(), 320);
                    EXPECT_EQ(picture.Height(), 240);
                }
            }
            writer.Write(packet);
        });
        const int64_t writtenVideo = writer.VideoPacketsWritten();
        const int64_t writtenAudio = writer.AudioPacketsWritten();
        ASSERT_TRUE(writer.Close()) << c.codec;
        // 2.5 s at 15 a second would be about 37 pictures; 25 leaves room for a slow start.
        EXPECT_GE(videoPackets, 25) << c.codec << " at 15 pictures a second for 2.5 s";
        EXPECT_GE(audioPackets, 5) << c.codec;
        EXPECT_GE(keyFrames, 2) << c.codec << ": a key frame every second";
        EXPECT_TRUE(ordered) << c.codec << ": each track's time runs forward";
        EXPECT_TRUE(timed) << c.codec << ": pictures are timed around now";
        // Decoding may fall two pictures short, while the count of written packets below has to
        // match exactly.
        EXPECT_GE(pictures, afterFirstKey - 2) << c.codec << ": every picture from the first key frame on";

        EXPECT_EQ(writtenVideo, afterFirstKey) << c.codec << ": from the first key frame on, every picture";
        const PacketCounts inFile = CountPackets(file);
        EXPECT_EQ(inFile.videoCodec, FfmpegCodecName(c.codec));
        EXPECT_EQ(inFile.audioCodec, FfmpegCodecName(c.audio));
        // From here the file is read back on its own: packets demuxed, pictures decoded and the
        // writer's counters must all agree, so a packet lost on the way to the disk shows up even
        // if the writer counted it.
        EXPECT_EQ(inFile.video, writtenVideo) << c.codec;
        EXPECT_EQ(inFile.audio, writtenAudio) << c.codec;
        EXPECT_EQ(DecodeComplaints(file), "") << c.codec;
        EXPECT_EQ(static_cast<int>(PictureSums(file).size()), writtenVideo) << c.codec;
        EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Complete) << c.codec;
        EXPECT_TRUE(HasCues(file)) << c.codec << ": a finished file has its index";
        EXPECT_GE(SeekPoints(file), 2) << c.codec;
    }
}

TEST_F(NetworkTest, TheRecordingHoldsTheCamerasOwnPacketsAsFfmpegCopiesThem)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.size = "640x480", .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    const std::string ours = File("ours.mkv");
    const std::string theirs = File("ffmpeg.mkv");
    NetworkSource source(camera.Address());
    ASSERT_TRUE(source.Open()) << source.Error();
    // Started only after our source is open, and given 5 s against our 7, so that its recording
    // falls inside ours. The two files can then be compared picture by picture although they come
    // from separate connections.
    ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera.Address(), "-t",
                         "5", "-c", "copy", "-y", theirs});
    MatroskaWriter writer;
    ASSERT_EQ(writer.Open(ours, source.Tracks()), MatroskaWriter::OpenResult::Opened);
    // 7 s of the camera's own time: ffmpeg's 5 s, which begin later, lie within.
    const AVRational timeBase = TrackOf(source, MediaTrack::Kind::Video)->timeBase;
    // Stays unset until the writer accepts a packet, so whatever comes before that does not use up
    // any of the 7 s.
    int64_t firstPts = AV_NOPTS_VALUE;
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
        MediaPacket packet;
        ASSERT_EQ(source.Read(packet), NetworkSource::ReadResult::Packet);
        // The picture that reaches 7000 ms ends the loop before it is written, so the file covers
        // 7 s of camera time however fast the packets arrive: 7 * 15 = 105 pictures, checked below
        // with a margin of 2. The 20 s deadline only stops a stream whose time does not advance.
        if (packet.kind == MediaTrack::Kind::Video && firstPts != AV_NOPTS_VALUE &&
            av_rescale_q(packet.packet->pts - firstPts, timeBase, {1, 1000}) >= 7000) {
            break;
        }
        if (writer.Write(packet) == MatroskaWriter::WriteResult::Written && firstPts == AV_NOPTS_VALUE) {
            firstPts = packet.packet->pts;
        }
    }
    ASSERT_TRUE(writer.Close());
    ASSERT_EQ(ffmpeg.Wait(20s), 0) << ffmpeg.Errors();

    const std::vector<std::string> mine = PictureSums(ours);
    const std::vector<std::string> reference = PictureSums(theirs);
    // 5 s would be 75 pictures. The lower limit also keeps the search below from succeeding with
    // an empty or very short reference.
    ASSERT_GE(reference.size(), 70u) << "ffmpeg's 5 s at 15 pictures a second";
    // Every picture ffmpeg copied is in our file, once, in the same order.
    // (The test camera starts its picture over when a second viewer joins,
    // so the pictures we had before ffmpeg joined come again after it.)
    bool contained = false;
    // Tries each place where the reference could begin; with 105 pictures of ours and 75 of
    // ffmpeg's, 0 to 30. The bound is written as a sum because the sizes are unsigned and a
    // difference would wrap round if the reference were the longer one.
    for (size_t at = 0; at + reference.size() <= mine.size() && !contained; ++at) {
        contained = std::equal(reference.begin(), reference.end(), mine.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_TRUE(contained) << "ffmpeg's " << reference.size() << " pictures are not all in our " << mine.size();

    const PacketCounts mineCounts = CountPackets(ours);
    const PacketCounts referenceCounts = CountPackets(theirs);
    EXPECT_EQ(mineCounts.video, static_cast<int>(mine.size())) << "one picture a packet";
    EXPECT_EQ(referenceCounts.video, static_cast<int>(reference.size()));
    EXPECT_EQ(mineCounts.video, writer.VideoPacketsWritten());
    EXPECT_NEAR(mineCounts.video, 7 * 15, 2) << "7 s of pictures";
    EXPECT_EQ(mineCounts.audioCodec, "aac");
    ASSERT_GT(referenceCounts.audio, 0);
    // The sound is kept: as many sound packets for each picture as ffmpeg keeps.
    EXPECT_NEAR(static_cast<double>(mineCounts.audio) / mineCounts.video,
                static_cast<double>(referenceCounts.audio) / referenceCounts.video, 0.1);
    EXPECT_EQ(DecodeComplaints(ours), "");
}

TEST_F(NetworkTest, ACutFallsOnAKeyFrameAndLosesAndDoublesNothing)
{
    REQUIRE_CAMERA_TOOL();
    // Key frames every half second keep the wait between asking for the cut and reaching the next
    // possible place for it short.
    RtspCamera camera({.gopSeconds = 0.5, .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    NetworkSource source(camera.Address());
    ASSERT_TRUE(source.Open()) << source.Error();
    const std::string first = File("first.mkv");
    const std::string second = File("second.mkv");
    MatroskaWriter writer;
    ASSERT_EQ(writer.Open(first, source.Tracks()), MatroskaWriter::OpenResult::Opened);

    // Every packet read, kept so that the same input can be written again without a cut. A second
    // connection to the camera would not give identical packets to compare.
    std::vector<MediaPacket> handed;
    const auto started = Clock::now();
    int64_t cutAt = 0;
    int cuts = 0;
    int64_t firstVideo = 0;
    int64_t firstAudio = 0;
    ReadFor(source, 4000ms, [&](MediaPacket& packet) {
        // cutAt is 0 until the cut is asked for, so this happens once. The request carries a wall
        // time, and the writer compares packets with it; the file goes on until a later Write
        // answers CutDue.
        if (cutAt == 0 && Clock::now() - started > 1500ms) {
            cutAt = NowMs();
            writer.CutAt(cutAt);
        }
        // Kept once for each packet read, outside the CutDue branch: the packet at the cut goes to
        // Write twice but must be in the uncut file only once.
        handed.push_back(packet.Share());
        MatroskaWriter::WriteResult result = writer.Write(packet);
        // CutDue means the packet was not written. It has to be handed over again after
        // ContinueIn, where it becomes the first of the second file; without the second Write the
        // key frame would be lost.
        if (result == MatroskaWriter::WriteResult::CutDue) {
            ++cuts;
            EXPECT_TRUE(packet.key);
            EXPECT_GE(packet.wallMs, cutAt);
            // Read before ContinueIn, while the counters still stand for the first file alone;
            // they are compared with what that file holds.
            firstVideo = writer.VideoPacketsWritten();
            firstAudio = writer.AudioPacketsWritten();
            // A failed ASSERT in here leaves only the lambda, not the test, and reading goes on.
            // The checks after ReadFor are what stop the test.
            ASSERT_EQ(writer.ContinueIn(second), MatroskaWriter::OpenResult::Opened);
            result = writer.Write(packet);
        }
        EXPECT_NE(result, MatroskaWriter::WriteResult::Failed);
    });
    ASSERT_EQ(cuts, 1);
    // After the cut the writer's start time is that of the second file, so it cannot lie before
    // the time asked for.
    EXPECT_GE(writer.StartWallMs(), cutAt);
    ASSERT_TRUE(writer.Close());

    // Everything the writer was handed, in one file without a cut.
    const std::string whole = File("whole.mkv");
    MatroskaWriter reference;
    ASSERT_EQ(reference.Open(whole, source.Tracks()), MatroskaWriter::OpenResult::Opened);
    for (const MediaPacket& packet : handed) {
        reference.Write(packet);
    }
    ASSERT_TRUE(reference.Close());

    std::vector<std::string> joined = PictureSums(first);
    const std::vector<std::string> after = PictureSums(second);
    // The first file is checked alone before the second is appended: a picture on the wrong side
    // of the cut would not change the joined list.
    EXPECT_EQ(static_cast<int64_t>(joined.size()), firstVideo);
    joined.insert(joined.end(), after.begin(), after.end());
    const std::vector<std::string> uncut = PictureSums(whole);
    ASSERT_GE(uncut.size(), 45u);
    EXPECT_EQ(joined, uncut) << "the two files hold every picture once, in order";
    const PacketCounts one = CountPackets(first);
    const PacketCounts two = CountPackets(second);
    const PacketCounts all = CountPackets(whole);
    EXPECT_EQ(one.video, firstVideo);
    EXPECT_EQ(one.audio, firstAudio);
    EXPECT_GT(two.audio, 0);
    // Only the sum is compared for sound, because sound packets near the cut may belong to either
    // file.
    EXPECT_EQ(one.audio + two.audio, all.audio) << "no sound lost or doubled";
    EXPECT_EQ(one.video + two.video, all.video);
    EXPECT_EQ(DecodeComplaints(second), "") << "the second file starts at a key frame";
}

// The child of the kill test: records until it is killed, saying after each
// picture written how many there are.
int RecordUntilKilled(const std::string& address, const std::string& path)
{
    NetworkSource source(address);
    if (!source.Open()) {
        std::fprintf(stderr, "cannot open: %s\n", source.Error().c_str());
        // Each way of failing has its own exit code, 3 for the source, 4 for the file and 5 for a
        // read that ended, so that they can be told apart from outside.
        return 3;
    }
    MatroskaWriter writer;
    if (writer.Open(path, source.Tracks()) != MatroskaWriter::OpenResult::Opened) {
        return 4;
    }
    for (;;) {
        MediaPacket packet;
        if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
            return 5;
        }
        // The line is printed after Write has returned, so a kill between the two leaves one
        // picture more in the file than was reported.
        if (writer.Write(packet) == MatroskaWriter::WriteResult::Written && packet.kind == MediaTrack::Kind::Video) {
            std::printf("%lld %lld\n", static_cast<long long>(writer.VideoPacketsWritten()),
                        static_cast<long long>(writer.VideoPacketsHandedOver()));
            // Output to a pipe is buffered in blocks, and SIGKILL gives no chance to flush it.
            // Without this the parent would see the counts late and lose the last ones.
            std::fflush(stdout);
        }
    }
}

// Path of this program, set in main before the tests run. The kill test starts it a second time as
// the recorder.
std::string g_self;

TEST_F(NetworkTest, SigkillLosesNothingHandedToTheSystemAndTheCutFilePlaysAndIsMadeSeekable)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    const std::string file = File("killed.mkv");
    ChildProcess recorder({g_self, "--record-until-killed", camera.Address(), file});
    const auto until = Clock::now() + 20s;
    // The recorder prints one line for each picture, so counting line ends counts pictures; 45 of
    // them are about 3 s.
    auto written = [&recorder] { return std::count(recorder.Output().begin(), recorder.Output().end(), '\n'); };
    while (written() < 45 && Clock::now() < until && recorder.Pump(50ms)) {
    }
    ASSERT_GE(written(), 45) << recorder.Errors();
    // SIGKILL cannot be caught, so neither Close nor a destructor runs in the recorder and the
    // file stays as the system last had it.
    recorder.Signal(SIGKILL);
    // The recorder has to be gone before the file is inspected, or it could still grow between two
    // of the checks.
    recorder.Reap();
    // The last line it said: pictures written, and of them those handed to the system.
    const std::string said = recorder.Output().substr(recorder.Output().rfind('\n', recorder.Output().size() - 2) + 1);
    // The search above starts at size - 2 to step over the final line end and find the one before
    // it: of "1 0\n2 0\n" it keeps "2 0\n".
    long long reported = 0;
    long long handedOver = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "%lld %lld", &reported, &handedOver), 2) << said;

    EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Unfinished);
    const PacketCounts cut = CountPackets(file);
    // Every picture the recorder had handed to the system when it died is in
    // the file; what it still held was at most a quarter of a second (at 15
    // pictures a second). One more may have made it before it could say so.
    EXPECT_GE(cut.video, handedOver);
    // Integer division makes this 3 + 2 = 5 pictures: a quarter of a second at 15 a second, and
    // two to spare.
    EXPECT_GE(cut.video, reported - (15 / 4 + 2));
    EXPECT_LE(cut.video, reported + 1);
    EXPECT_GT(cut.audio, 0);
    EXPECT_EQ(DecodeComplaints(file), "") << "the cut file plays without repair";
    // Taken before the repair, which works on the same path; afterwards there would be nothing
    // left to compare with.
    const std::vector<std::string> before = PictureSums(file);
    EXPECT_EQ(static_cast<int>(before.size()), cut.video);
    EXPECT_FALSE(HasCues(file)) << "a cut file has no index";

    const MatroskaRepairOutcome outcome = RepairMatroska(file);
    ASSERT_TRUE(outcome.repaired) << outcome.error;
    // The repair carries over every packet of both tracks, so its count must be the sum found in
    // the cut file.
    EXPECT_EQ(outcome.packets, cut.video + cut.audio);
    EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Complete);
    EXPECT_TRUE(HasCues(file)) << "the repaired file has an index to seek by";
    EXPECT_GE(SeekPoints(file), 2);
    EXPECT_EQ(PictureSums(file), before) << "the repair keeps every picture";
    const PacketCounts repaired = CountPackets(file);
    EXPECT_EQ(repaired.audio, cut.audio);
    EXPECT_FALSE(RepairMatroska(file).repaired) << "a complete file is left alone";
}

TEST(NetworkSourceTest, AStopEndsAHangingOpenWithinASecond)
{
    SilentServer server;
    for (const char* scheme : {"rtsp", "http"}) {
        const std::string address = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + "/cam";
        std::atomic<bool> stop{false};
        NetworkSource source(address, [&stop] { return stop.load(); });
        // Starts as true so that the check for false below can pass only if Open really returned
        // false.
        std::atomic<bool> opened{true};
        std::atomic<bool> done{false};
        // Declared after the source and the flags it uses, so it is destroyed, and thereby joined,
        // before them.
        std::jthread opener([&] {
            opened = source.Open();
            done = true;
        });
        // Gives Open time to get into its wait. If it had already returned, the stop would have
        // nothing to interrupt and the measured time would mean nothing.
        std::this_thread::sleep_for(400ms);
        ASSERT_FALSE(done.load()) << scheme << ": the server never answers";
        const auto asked = Clock::now();
        stop = true;
        // Polls up to 5 s rather than joining at once, and takes the time before the join. A slow
        // stop is thus measured to within about 5 ms.
        while (!done.load() && Clock::now() - asked < 5s) {
            std::this_thread::sleep_for(5ms);
        }
        const auto took = Clock::now() - asked;
        opener.join();
        EXPECT_LT(took, 1s) << scheme;
        EXPECT_FALSE(opened.load()) << scheme;
        EXPECT_TRUE(source.Stopped()) << scheme;
        EXPECT_EQ(source.Reason(), "") << scheme << ": a stop is no failure of the camera";
    }
    // RequestStop from another thread does the same.
    NetworkSource source("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/cam");
    std::jthread stopper([&source] {
        std::this_thread::sleep_for(300ms);
        source.RequestStop();
    });
    const auto started = Clock::now();
    EXPECT_FALSE(source.Open());
    // 300 ms until the stop is asked for, plus the same one second allowed above.
    EXPECT_LT(Clock::now() - started, 1300ms);
}

TEST(NetworkSourceTest, ACameraThatDoesNotAnswerTimesOutOnceAndSaysSo)
{
    SilentServer server;
    struct Case {
        const char* scheme;
        std::chrono::milliseconds openTimeout;
    };
    // Two different limits show that the timeout given is the one that counts, not a fixed one of
    // a library.
    const Case cases[] = {{"rtsp", 5000ms}, {"http", 1500ms}};
    for (const Case& c : cases) {
        NetworkSource source(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + "/cam", {},
                             {.openTimeout = c.openTimeout});
        const auto started = Clock::now();
        EXPECT_FALSE(source.Open());
        const auto took = Clock::now() - started;
        EXPECT_GE(took, c.openTimeout - 100ms) << c.scheme;
        // The margin is smaller than either timeout, so a second attempt would be noticed: for
        // http it would end near 3000 ms, against a limit of 2300.
        EXPECT_LT(took, c.openTimeout + 800ms) << c.scheme << ": one attempt, not a second to find the reason";
        EXPECT_NE(source.Reason().find("连接超时"), std::string::npos) << c.scheme << ": " << source.Reason();
    }
}

// Every log line while a camera with a password is opened, by hand and wrongly.
class LogLines {
public:
    LogLines()
    {
        // Set before the handler is installed, since a message may arrive at once. The handler has
        // to be a plain function pointer and cannot capture, which is why it reaches the lines
        // through a static pointer and only one LogLines may exist at a time.
        s_lines = &m_lines;
        QLoggingCategory::setFilterRules(QStringLiteral("lumvex.*=true"));
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            // Qt calls the handler on whichever thread logs, so adding and reading lines share one
            // lock.
            std::lock_guard lock(s_mutex);
            s_lines->push_back(message.toStdString());
        });
    }
    ~LogLines()
    {
        // The reverse of the constructor: the old handler is back before s_lines becomes null, so
        // later messages no longer go through the pointer.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(s_mutex);
        // Returns a copy made under the lock, so the caller can walk through it while more lines
        // come in.
        return m_lines;
    }

private:
    static inline std::mutex s_mutex;
    static inline std::vector<std::string>* s_lines = nullptr;
    std::vector<std::string> m_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST(NetworkSourceTest, APasswordOpensTheCameraAndIsNeverShown)
{
    REQUIRE_CAMERA_TOOL();
    // The space, the quotes and the @ have a meaning of their own in an address or a command line,
    // so the password works only if it is escaped and unescaped correctly all the way.
    const std::string password = "p w!x'y\"z@";
    RtspCamera camera({.user = "admin", .password = password});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    LogLines log;
    {
        // The block ends the first source before the lines are looked at, so whatever it logs
        // while closing is checked too.
        NetworkSource source(camera.Address());
        ASSERT_TRUE(source.Open()) << source.Error();
        MediaPacket packet;
        EXPECT_EQ(source.Read(packet), NetworkSource::ReadResult::Packet);
        // Looks for a piece from the middle of the password, which also finds it when the
        // characters around that piece are escaped.
        EXPECT_EQ(source.ShownAddress().find("x'y"), std::string::npos) << source.ShownAddress();
    }
    const std::string wrong = "wrong password!";
    NetworkSource refused(camera.AddressWithPassword(wrong));
    EXPECT_FALSE(refused.Open());
    EXPECT_EQ(refused.Reason(), "用户名或密码不对") << refused.Error();
    EXPECT_EQ(refused.Error().find("wrong"), std::string::npos);
    const std::vector<std::string> lines = log.Lines();
    // Without this the loop below would pass on an empty log and prove nothing.
    EXPECT_FALSE(lines.empty()) << "the open is logged";
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("x'y"), std::string::npos) << line;
        // %27 is the apostrophe in percent encoding, the form the password takes inside an
        // address.
        EXPECT_EQ(line.find("x%27y"), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }

    // Nothing listens on this port, so the connection is refused at once; the reason has to differ
    // from the one for a wrong password.
    NetworkSource nobody("rtsp://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/cam");
    EXPECT_FALSE(nobody.Open());
    EXPECT_EQ(nobody.Reason(), "连接被拒绝（地址或端口不对，或摄像头未开启）") << nobody.Error();
}

// UDP sockets this process holds.
int UdpSockets()
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of the table holds the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            // Leaves the tenth column in `field`, which is the socket's inode. The tables list
            // every UDP socket of the network namespace, not just ours, so the inodes still have
            // to be matched with this process's descriptors.
            for (int column = 0; column < 10 && fields >> field; ++column) {
            }
            inodes.insert(field);
        }
    }
    int held = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // A socket's link reads like "socket:[12345]". readlink adds no final zero; the zeroed
        // buffer and the size less one provide it. Numbers that are not open give -1 and are
        // passed over.
        if (::readlink(path.c_str(), link, sizeof(link) - 1) > 0 && std::strncmp(link, "socket:[", 8) == 0) {
            // Skips the 8 characters of "socket:[" and then drops the closing bracket, leaving the
            // bare number as it stands in the table.
            std::string inode(link + 8);
            inode.pop_back();
            held += inodes.count(inode) ? 1 : 0;
        }
    }
    return held;
}

TEST(NetworkSourceTest, ACameraThatOffersOnlyUdpIsReadOverUdp)
{
    const std::string tool = std::string(LUMVEX_TESTS_FOLDER) + "/udp-only-camera.py";
    const int port = UnusedLoopbackPort();
    ChildProcess server({"/usr/bin/python3", tool, std::to_string(port)});
    const auto until = Clock::now() + 20s;
    // The server prints its address when it is up; opening earlier could meet a closed port.
    while (server.Output().find("/cam") == std::string::npos && Clock::now() < until && server.Pump(50ms)) {
    }
    ASSERT_NE(server.Output().find("/cam"), std::string::npos) << server.Errors();
    NetworkSource source("rtsp://127.0.0.1:" + std::to_string(port) + "/cam");
    // Counted just before Open, so sockets the process already holds do not count as the camera's.
    const int before = UdpSockets();
    ASSERT_TRUE(source.Open()) << source.Error();
    EXPECT_GE(UdpSockets(), before + 2) << "RTP and RTCP over UDP";
    int pictures = 0;
    ReadFor(source, 1500ms, [&pictures](MediaPacket& packet) { pictures += packet.kind == MediaTrack::Kind::Video; });
    EXPECT_GE(pictures, 12);
}

TEST(NetworkSourceTest, PicturesAreTimedByTheCamerasSenderReports)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    NetworkSource source(camera.Address());
    ASSERT_TRUE(source.Open()) << source.Error();
    // The first report comes within a few seconds; until then, arrival.
    const auto until = Clock::now() + 12s;
    int reported = 0;
    int64_t lastWall = 0;
    bool forward = true;
    int64_t ahead = 0;
    int64_t behind = 0;
    while (reported < 30 && Clock::now() < until) {
        MediaPacket packet;
        ASSERT_EQ(source.Read(packet), NetworkSource::ReadResult::Packet);
        if (packet.kind != MediaTrack::Kind::Video) {
            continue;
        }
        // Strictly later each time, also where the timing changes over from arrival to sender
        // reports: that change must not turn the time back.
        forward = forward && packet.wallMs > lastWall;
        lastWall = packet.wallMs;
        // Pictures timed by arrival are not counted, so the limits on `ahead` and `behind` judge
        // the camera's own clock only.
        if (packet.wallSource == WallClockSource::SenderReport) {
            ++reported;
            // The camera runs on this machine's clock: a picture is taken
            // before it arrives, and not long before.
            ahead = std::max(ahead, packet.wallMs - NowMs());
            behind = std::max(behind, NowMs() - packet.wallMs);
        }
    }
    EXPECT_EQ(reported, 30) << "no sender report within 12 s";
    EXPECT_TRUE(forward);
    // A few milliseconds ahead are allowed for rounding and for the estimate; more would mean a
    // picture taken after it arrived.
    EXPECT_LE(ahead, 5);
    EXPECT_LT(behind, 2000);
}

std::string Jpeg(int number)
{
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 90, 160));
    // The dot moves 7 pixels a picture, so neighbours differ. Its centre stays between 20 and 299,
    // which with a radius of 15 keeps it inside the 320 pixels; number 41 gives 287 % 280 = 7 and
    // starts again at 27.
    cv::circle(picture, {20 + (number * 7) % 280, 120}, 15, cv::Scalar(250, 250, 250), -1);
    std::vector<uint8_t> bytes;
    cv::imencode(".jpg", picture, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(NetworkTest, AnHttpMjpegCameraIsReadAndRecorded)
{
    TestHttpServer server([](const std::string&) {
        TestHttpServer::Reply reply;
        reply.raw = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
        // Each call makes one part of the multipart body: boundary, headers with the exact length,
        // picture. The parts carry no time, so the source has only their arrival to go by.
        reply.more = [](int piece) {
            const std::string jpeg = Jpeg(piece);
            return "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
                   "\r\n\r\n" + jpeg + "\r\n";
        };
        // 66 ms between parts is about 15 pictures a second, some 30 in the 2 s read below, of
        // which 20 are asked for.
        reply.moreEveryMs = 66;
        return reply;
    });
    NetworkSource source("http://127.0.0.1:" + std::to_string(server.Port()) + "/video.mjpg");
    ASSERT_TRUE(source.Open()) << source.Error();
    ASSERT_NE(TrackOf(source, MediaTrack::Kind::Video), nullptr);
    EXPECT_EQ(CodecName(*TrackOf(source, MediaTrack::Kind::Video)), "mjpeg");
    const std::string file = File("http.mkv");
    MatroskaWriter writer;
    ASSERT_EQ(writer.Open(file, source.Tracks()), MatroskaWriter::OpenResult::Opened);
    int pictures = 0;
    int64_t lastWall = 0;
    bool forward = true;
    YuvFrame picture;
    ReadFor(source, 2000ms, [&](MediaPacket& packet) {
        forward = forward && packet.wallMs > lastWall && packet.packet->pts >= 0;
        lastWall = packet.wallMs;
        pictures += source.Decode(packet, picture) && picture.Width() == 320 ? 1 : 0;
        writer.Write(packet);
    });
    ASSERT_TRUE(writer.Close());
    EXPECT_GE(pictures, 20);
    EXPECT_TRUE(forward) << "timed by arrival";
    EXPECT_EQ(CountPackets(file).video, writer.VideoPacketsWritten());
    EXPECT_EQ(DecodeComplaints(file), "");
}

TEST(NetworkSourceTest, PicturesAreDecodedAtTheCostAskedFor)
{
    REQUIRE_CAMERA_TOOL();
    struct Case {
        const char* codec;
        NetworkSource::DecodeMode mode;
        int width;          // of the pictures given
        bool everyPicture;  // or only those of key frames
    };
    // KeyFramesOnly gives fewer pictures at full size. Light keeps every picture and saves through
    // size where the codec allows it: mjpeg comes out at half the width, 160 of 320, while h264
    // stays at 320.
    const Case cases[] = {
        {"h264", NetworkSource::DecodeMode::EveryFrame, 320, true},
        {"h264", NetworkSource::DecodeMode::KeyFramesOnly, 320, false},
        {"h264", NetworkSource::DecodeMode::Light, 320, true},
        {"mjpeg", NetworkSource::DecodeMode::Light, 160, true},
    };
    RtspCamera h264({.codec = "h264"});
    RtspCamera mjpeg({.codec = "mjpeg"});
    ASSERT_TRUE(h264.Ready()) << h264.Errors();
    ASSERT_TRUE(mjpeg.Ready()) << mjpeg.Errors();
    for (const Case& c : cases) {
        // With sound turned off the source reports no audio track at all, so every packet counted
        // below is video.
        NetworkSource source(std::string(c.codec) == "h264" ? h264.Address() : mjpeg.Address(), {}, {.sound = false});
        ASSERT_TRUE(source.Open()) << source.Error();
        EXPECT_EQ(source.AudioTrack(), -1);
        source.SetDecodeMode(c.mode);
        int keys = 0;
        int packets = 0;
        int pictures = 0;
        bool sized = true;
        YuvFrame picture;
        ReadFor(source, 2200ms, [&](MediaPacket& packet) {
            keys += packet.key ? 1 : 0;
            // Counting starts at the first key frame, because what comes before it cannot be
            // decoded and would make the decoder look short.
            packets += keys > 0 ? 1 : 0;
            if (source.Decode(packet, picture)) {
                ++pictures;
                // The picture has to carry the time of the very packet it was decoded from, so a
                // decoder that hands pictures back one packet late fails here.
                sized = sized && picture.Width() == c.width && picture.wallMs == packet.wallMs;
            }
        });
        ASSERT_GE(keys, 2) << c.codec;
        EXPECT_TRUE(sized) << c.codec << " " << static_cast<int>(c.mode);
        if (c.everyPicture) {
            EXPECT_GE(pictures, packets - 1) << c.codec << " " << static_cast<int>(c.mode);
        } else {
            // Exact in both directions: a picture from any other frame is as wrong as a key frame
            // without one.
            EXPECT_EQ(pictures, keys) << c.codec;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Stays in use only if the link cannot be read below.
    g_self = "/proc/self/exe";
    // Checked before googletest sees the arguments: the recorder child must run no tests, only
    // record until it is killed.
    if (argc == 4 && std::string(argv[1]) == "--record-until-killed") {
        return RecordUntilKilled(argv[2], argv[3]);
    }
    char self[4096] = {};
    // readlink adds no final zero, so the path is taken by its returned length. The real path
    // still names this program when another process uses it, while /proc/self/exe means whichever
    // process reads it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        g_self.assign(self, static_cast<size_t>(length));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
