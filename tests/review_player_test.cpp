// Playing recordings in the review window as they were taken: the clock of a
// recording's frames, our own decoder, wall-clock speeds over files written
// at another rate than the camera's, the rate of an exported span, going to
// events and jumping, files still being written (one of a gigabyte), the
// pane exports take, the day's events and the ruler.
#include "record/AviReader.h"
#include "review/RecordingClock.h"
#include "review/RecordingDecoder.h"
#include "tests/ReviewFixture.h"
#include "tests/SparseAvi.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

// The default settings (8 fps, no real-time recording) with a camera that sends 15.
constexpr double kFileRate = 8;
constexpr double kCameraRate = 15;

int64_t CameraMs(int64_t startMs, int frame)
{
    return startMs + static_cast<int64_t>(frame * 1000 / kCameraRate);
}

// Runs the window's events for `ms`.
void RunFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Runs events until `done` holds, up to `ms`.
template <typename Done>
bool RunUntil(Done done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return done();
}

void Press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&widget, &press);
}

void Mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

QPushButton* ButtonOf(const ReviewWindow& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

class ReviewPlayerTest : public ReviewTest {
protected:
    // A recording of `frames` frames written at the file rate from a camera at
    // the camera rate, its event file beside it.
    std::string CameraRecording(const std::string& relative, int frames, int64_t startMs,
                                const std::vector<std::pair<int, int>>& motion = {}, int firstNumber = 0)
    {
        const std::string path = Record(relative, frames, kFileRate, "XVID", firstNumber);
        WriteEvents(path, frames, kFileRate, kCameraRate, startMs, motion);
        return path;
    }
};

// The clock of a recording: its pieces as the time map gives them, frames a
// growing file has beyond them, and how long frames stay on the screen.
TEST(RecordingClockTest, FramesKeepTheirTimesAcrossPiecesAndPastTheEnd)
{
    // 15 frames a second, a silence of ten seconds after frame 14, then 15 more.
    const int64_t start = 1'000'000;
    RecordingClock clock;
    clock.path = "x.avi";
    clock.framesPerSecond = 8;
    clock.pieces = SplitTimeMap({{0, start}, {14, start + 933}, {15, start + 10'933}, {29, start + 11'866}}, 30, 8);
    ASSERT_EQ(clock.pieces.size(), 2u);
    const double pace = 933.0 / 14;
    const struct {
        int64_t frame;
        int64_t ms;
    } times[] = {
        {0, start}, {7, start + 466}, {14, start + 933}, {15, start + 10'933}, {29, start + 11'866},
        // Past the last piece (a growing file read again), at its pace.
        {44, start + 11'866 + static_cast<int64_t>(std::llround(15 * pace))},
    };
    for (const auto& [frame, ms] : times) {
        EXPECT_NEAR(static_cast<double>(clock.TimeOf(frame)), static_cast<double>(ms), 1.0) << frame;
    }
    const struct {
        int64_t wallMs;
        bool pastTheEnd;
        int64_t frame;
    } frames[] = {
        {start, false, 0},
        {start + 500, false, 7},
        {start + 5000, false, -1},   // in the silence
        {start + 10'933, false, 15},
        {start + 20'000, false, -1},  // after the end
        {start + 11'866 + 1000, true, 29 + 15},
    };
    for (const auto& [wallMs, pastTheEnd, frame] : frames) {
        EXPECT_EQ(clock.FrameAt(wallMs, pastTheEnd), frame) << wallMs - start;
    }
    const struct {
        int64_t from;
        int64_t to;
        double ms;
    } shown[] = {
        {0, 14, 933},
        {0, 1, 66},
        // The silence lasts one frame on the screen, not ten seconds.
        {14, 15, pace},
        {10, 20, (933 - 666) + pace + (clock.TimeOf(20) - clock.TimeOf(15))},
        {29, 44, static_cast<double>(clock.TimeOf(44) - clock.TimeOf(29))},
    };
    for (const auto& [from, to, ms] : shown) {
        EXPECT_NEAR(clock.ShownMs(from, to), ms, 1.5) << from << "-" << to;
    }
}

// Our decoder goes on where it stopped, starts again from a key frame for a
// frame behind it, and reads further into a file that is still being written.
TEST_F(ReviewPlayerTest, TheDecoderGivesEveryFrameAndReadsOnIntoAGrowingFile)
{
    ::mkdir(TempPath("rec").c_str(), 0755);
    const std::string path = TempPath("rec/growing.avi");
    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", kFileRate, 160, 120), RecordingWriter::OpenResult::Opened);
    for (int number = 0; number < 40; ++number) {
        writer.Write(NumberedFrame(number, 160, 120));
    }
    RecordingDecoder decoder;
    ASSERT_TRUE(decoder.Open(path)) << decoder.Error();
    EXPECT_FALSE(decoder.Complete());
    ASSERT_EQ(decoder.FrameCount(), 40);
    cv::Mat picture;
    for (int64_t frame : {35, 36, 37, 3, 4, 20, 19, 0, 39}) {
        ASSERT_TRUE(decoder.Decode(frame)) << frame;
        EXPECT_EQ(decoder.Decoded(), frame);
        ASSERT_TRUE(decoder.Picture(picture));
        EXPECT_EQ(PictureNumber(picture), frame);
    }
    EXPECT_FALSE(decoder.Decode(40)) << "not written yet";
    for (int number = 40; number < 80; ++number) {
        writer.Write(NumberedFrame(number, 160, 120));
    }
    ASSERT_TRUE(decoder.Reread());
    EXPECT_EQ(decoder.FrameCount(), 80);
    ASSERT_TRUE(decoder.Decode(40));
    ASSERT_TRUE(decoder.Picture(picture));
    EXPECT_EQ(PictureNumber(picture), 40);
    writer.Close();
    ASSERT_TRUE(decoder.Reread());
    EXPECT_TRUE(decoder.Complete());
    ASSERT_TRUE(decoder.Decode(79));
    ASSERT_TRUE(decoder.Picture(picture));
    EXPECT_EQ(PictureNumber(picture), 79);
}

// 1x is real time, whatever rate the file was written at: a file of the
// default 8 fps from a 15 fps camera plays 15 frames a second at 1x.
TEST_F(ReviewPlayerTest, SpeedsAreWallClockSpeeds)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 600, start);  // 40 s
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    const struct {
        int index;
        int measureMs;
    } speeds[] = {{0, 2000}, {2, 1500}, {4, 1000}};
    for (const auto& [index, measureMs] : speeds) {
        const double speed = ReviewWindow::kSpeeds[index];
        window.Show(1, CameraMs(start, 30), false);
        ASSERT_EQ(WaitForPicture(window, 30), 30);
        window.Speeds()->setCurrentIndex(index);
        window.TogglePlay();
        // From the first frame it moved on to, so that the start-up does not count.
        ASSERT_TRUE(RunUntil([&] { return window.Panes()[0]->Frame() > 31; }));
        const PlayerPane& pane = *window.Panes()[0];
        const int64_t fromFrame = pane.Frame();
        const int64_t fromMs = pane.WallMs();
        const auto began = std::chrono::steady_clock::now();
        RunFor(measureMs);
        const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        const int64_t playedMs = pane.WallMs() - fromMs;
        const int64_t frames = pane.Frame() - fromFrame;
        window.TogglePlay();
        EXPECT_NEAR(static_cast<double>(playedMs) / elapsedMs, speed, 0.2 * speed) << speed << "x";
        // Frames of the camera's rate, not the file's.
        EXPECT_NEAR(static_cast<double>(frames) * 1000.0 / elapsedMs, kCameraRate * speed, 0.2 * kCameraRate * speed)
            << speed << "x";
    }
}

// Played to the end of the camera's last recording of the day, the window
// says so and stands paused: the next press of the button plays again.
TEST_F(ReviewPlayerTest, AtTheDaysEndThePlayButtonOffersToPlayAgain)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 45, start);  // 3 s
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, CameraMs(start, 30), false);
    ASSERT_EQ(WaitForPicture(window, 30), 30);
    window.TogglePlay();
    EXPECT_TRUE(window.Playing());
    ASSERT_TRUE(RunUntil([&] { return window.StatusText().contains(QStringLiteral("已播放完")); }));
    EXPECT_FALSE(window.Playing());
    EXPECT_EQ(ShownNumber(window), 44);
    window.Show(1, CameraMs(start, 30), false);
    ASSERT_EQ(WaitForPicture(window, 30), 30);
    window.TogglePlay();
    EXPECT_TRUE(window.Playing()) << "one press plays again";
    EXPECT_TRUE(RunUntil([&] { return ShownNumber(window) > 32; }));
}

// The exported span has the rate its frames really had, so it plays in real
// time in any player: 10 s of a 15 fps camera recorded at 8 fps are 10 s long.
TEST_F(ReviewPlayerTest, AnExportedSpanHasTheRateItsFramesWereTakenAt)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 450, start);
    ReviewWindow window(TempPath("rec"));
    window.SetCameraNames({{1, "门口"}});
    window.show();
    WaitUntilRead(window);
    window.Show(1, start + 4000, false);
    ASSERT_GE(WaitForPicture(window, 60), 0);
    // The dialog asks from when to when: 10:00:04 to 10:00:13 (the whole last second).
    bool answered = false;
    QTimer::singleShot(100, &window, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible() || dialog->findChild<QDateTimeEdit*>(QStringLiteral("from")) == nullptr) {
                continue;
            }
            dialog->findChild<QDateTimeEdit*>(QStringLiteral("from"))->setDateTime(QDateTime::fromMSecsSinceEpoch(start + 4000));
            dialog->findChild<QDateTimeEdit*>(QStringLiteral("to"))->setDateTime(QDateTime::fromMSecsSinceEpoch(start + 13000));
            answered = true;
            dialog->accept();
        }
    });
    window.ExportSpan();
    ASSERT_TRUE(answered);
    WaitUntilRead(window);
    ASSERT_TRUE(window.StatusText().startsWith(QStringLiteral("已导出"))) << window.StatusText().toStdString();
    const QStringList exported = QDir(QString::fromStdString(TempPath("rec/导出"))).entryList({QStringLiteral("*.avi")});
    ASSERT_EQ(exported.size(), 1);
    EXPECT_TRUE(exported.front().startsWith(QStringLiteral("门口 2016-05-01 10.00.04-10.00.13"))) << exported.front().toStdString();
    const std::string file = TempPath("rec/导出/" + exported.front().toStdString());
    const AviReader::Summary summary = AviReader::Summarize(file);
    ASSERT_EQ(summary.condition, AviCondition::Complete);
    EXPECT_NEAR(summary.video.FramesPerSecond(), kCameraRate, 0.2);
    // From the key frame at or before 10:00:04 (one in two seconds of the
    // file: every 16th frame) to the last frame before 10:00:14.
    const int64_t first = 48;
    const int64_t last = 209;
    EXPECT_EQ(summary.frames, last - first + 1);
    const double lastsMs = static_cast<double>(summary.frames) * 1000.0 / summary.video.FramesPerSecond();
    EXPECT_NEAR(lastsMs, static_cast<double>(CameraMs(start, static_cast<int>(last) + 1) - CameraMs(start, first)), 70.0);
    const FileContents contents = ReadNumberedFile(file);
    ASSERT_FALSE(contents.numbers.empty());
    EXPECT_EQ(contents.numbers.front(), first);
    EXPECT_EQ(contents.numbers.back(), last);
}

// PageDown (and the button) go to each event's first frame in turn, also
// when an event starts between two points of the time map; PageUp goes back.
TEST_F(ReviewPlayerTest, NextEventGoesToEachEventsFirstFrame)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    // Events starting at .333, .333 + 2 s, .666 + 4 s: between the map's points.
    CameraRecording("2016-05-01/10：00：00 #1.avi", 300, start, {{20, 30}, {50, 60}, {100, 110}});
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, start, false);
    ASSERT_EQ(window.Panes().size(), 1u);
    const PlayerPane& pane = *window.Panes()[0];
    QPushButton* nextButton = ButtonOf(window, QStringLiteral("下一事件"));
    ASSERT_NE(nextButton, nullptr);
    for (int64_t first : {20, 50, 100}) {
        // The key and the button alike.
        first == 50 ? nextButton->click() : Press(window, Qt::Key_PageDown);
        EXPECT_EQ(pane.Frame(), first);
        // Its own time (the map interpolates whole milliseconds).
        EXPECT_NEAR(static_cast<double>(pane.WallMs()), static_cast<double>(CameraMs(start, static_cast<int>(first))), 1.0);
        EXPECT_EQ(WaitForPicture(window, static_cast<int>(first)), first);
    }
    Press(window, Qt::Key_PageDown);
    EXPECT_EQ(pane.Frame(), 100) << "no event after the last";
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("之后这一天没有事件"))) << window.StatusText().toStdString();
    Press(window, Qt::Key_PageUp);
    EXPECT_EQ(pane.Frame(), 50);
    Press(window, Qt::Key_PageUp);
    EXPECT_EQ(pane.Frame(), 20);
}

// Shift+→ near the end of a file still being written goes as far as it is
// written and says so, never back to its start; once more is written, on.
TEST_F(ReviewPlayerTest, JumpingPastWhatIsWrittenStopsAtTheLatestFrame)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    ::mkdir(TempPath("rec/2016-05-01").c_str(), 0755);
    const std::string path = TempPath("rec/2016-05-01/10：00：00 #1.avi");
    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", kFileRate, 160, 120), RecordingWriter::OpenResult::Opened);
    EventFile events;
    events.Open(path, 1, kFileRate);
    int written = 0;
    const auto write = [&](int frames) {
        for (int end = written + frames; written < end; ++written) {
            writer.Write(NumberedFrame(written, 160, 120));
            events.FrameWritten(written, CameraMs(start, written));
        }
    };
    write(150);  // 10 s
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.Show(1, CameraMs(start, 135), false);
    ASSERT_EQ(window.Panes().size(), 1u);
    const PlayerPane& pane = *window.Panes()[0];
    EXPECT_EQ(WaitForPicture(window, 135), 135);

    Press(window, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(WaitForPicture(window, 149), 149) << "the latest frame written, not the file's first";
    EXPECT_EQ(pane.Frame(), 149);
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("仍在录制"))) << window.StatusText().toStdString();
    Press(window, Qt::Key_Right, Qt::ShiftModifier);
    RunUntil([&] { return window.StatusText().contains(QStringLiteral("还没有录下")); }, 2000);
    EXPECT_EQ(pane.Frame(), 149);
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("还没有录下"))) << window.StatusText().toStdString();

    // Ten more seconds written, the day not read again: ten seconds on.
    write(150);
    // Ten seconds after frame 149 is frame 299 give or take the map's rounding.
    Press(window, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(RunUntil([&] { return std::abs(ShownNumber(window) - 299) <= 2; })) << ShownNumber(window);
    EXPECT_EQ(ShownNumber(window), pane.Frame());
    Press(window, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(RunUntil([&] { return std::abs(ShownNumber(window) - 149) <= 2; })) << ShownNumber(window);
    writer.Close();
}

// A file of a gigabyte still being written (its last part has no index):
// the window stays responsive while it is opened and shown, plays on to
// what is written and waits there, without a copy.
TEST_F(ReviewPlayerTest, AGigabyteFileStillBeingWrittenOpensWithoutStallingTheWindow)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    ::mkdir(TempPath("rec").c_str(), 0755);
    ::mkdir(TempPath("rec/2016-05-01").c_str(), 0755);
    const std::string path = TempPath("rec/2016-05-01/10：00：00 #1.avi");
    constexpr int kFrames = 4200;
    constexpr int kPictureEvery = 50;
    ASSERT_TRUE(SparseAvi::Write(path, kFrames, kFileRate, 256 * 1024, false, 320, 240, kPictureEvery));
    ASSERT_GT(AviReader::Summarize(path, false).fileBytes, 1ULL << 30);
    ASSERT_EQ(InspectRecording(path), AviCondition::Unfinished);
    {
        EventFile events;
        events.Open(path, 1, kFileRate);
        for (int frame = 0; frame < kFrames; ++frame) {
            events.FrameWritten(frame, CameraMs(start, frame));
        }
    }
    // The longest time the window's thread did not come back to its events.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(5);
    RunFor(50);
    longest = 0;
    std::unique_ptr<ReviewWindow> window;
    QTimer::singleShot(0, [&] {
        window = std::make_unique<ReviewWindow>(TempPath("rec"));
        window->show();
    });
    ASSERT_TRUE(RunUntil([&] { return window != nullptr && !window->Busy(); }, 10000));
    ASSERT_EQ(window->Day().cameras.size(), 1u);
    const int frame = kFrames - 100;
    // Within the frame's time, not at its edge (the map's times are whole milliseconds).
    QTimer::singleShot(0, [&] { window->Show(1, CameraMs(start, frame) + 30, false); });
    const int picture = frame / kPictureEvery * kPictureEvery;
    EXPECT_TRUE(RunUntil([&] { return ShownNumber(*window) == picture; }, 10000)) << ShownNumber(*window);
    EXPECT_EQ(window->Panes()[0]->Frame(), frame);
    // Played on at 16x to the end of what is written, where it waits.
    window->Speeds()->setCurrentIndex(4);
    window->TogglePlay();
    EXPECT_TRUE(RunUntil([&] { return window->Panes()[0]->Frame() == kFrames - 1; }, 10000)) << window->Panes()[0]->Frame();
    RunFor(300);
    EXPECT_EQ(window->Panes()[0]->Frame(), kFrames - 1);
    const auto* label = window->Panes()[0]->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(RunUntil([&] { return label->text().contains(QStringLiteral("正在录制，等待新的画面")); }, 3000))
        << label->text().toStdString();
    QTimer::singleShot(0, [&] { window.reset(); });
    RunFor(100);
    EXPECT_LT(longest, 100) << "ms the window did not answer";
    std::printf("longest stall of the window while a %d-frame file still being written was opened and played: %lld ms\n",
                kFrames, static_cast<long long>(longest));
    // Nothing but the recording and its event file in the folder: no copy.
    EXPECT_EQ(QDir(QString::fromStdString(TempPath("rec/2016-05-01"))).entryList(QDir::Files).size(), 2);
}

// Picture export takes the pane clicked last, and names the camera.
TEST_F(ReviewPlayerTest, PictureExportTakesThePaneClickedLast)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 60, start, {}, 0);
    CameraRecording("2016-05-01/10：00：00 #2.avi", 60, start, {}, 1000);
    ReviewWindow window(TempPath("rec"));
    window.SetCameraNames({{1, "门口"}, {2, "后院"}});
    window.resize(1000, 700);
    window.show();
    WaitUntilRead(window);
    window.Show(1, CameraMs(start, 30), false);
    window.Show(2, CameraMs(start, 30), true);
    ASSERT_EQ(window.Panes().size(), 2u);
    ASSERT_EQ(WaitForPicture(window, 30, 0), 30);
    ASSERT_EQ(WaitForPicture(window, 1030, 1), 1030);
    const struct {
        size_t clicked;
        const char* name;
        int number;
    } cases[] = {{0, "门口", 30}, {1, "后院", 1030}, {0, "门口", 30}};
    int saved = 0;
    for (const auto& [clicked, name, number] : cases) {
        PlayerPane& pane = *window.Panes()[clicked];
        Mouse(pane, QEvent::MouseButtonPress, pane.rect().center(), Qt::LeftButton);
        Mouse(pane, QEvent::MouseButtonRelease, pane.rect().center(), Qt::NoButton);
        EXPECT_EQ(window.CurrentPane(), &pane);
        window.ExportPicture();
        WaitUntilRead(window);
        ASSERT_TRUE(window.StatusText().startsWith(QStringLiteral("画面已保存到")) ||
                    window.StatusText().contains(QStringLiteral("文件已存在")))
            << window.StatusText().toStdString();
        if (window.StatusText().contains(QStringLiteral("文件已存在"))) {
            continue;  // the same picture asked for twice
        }
        ++saved;
        const QString file = window.StatusText().mid(window.StatusText().indexOf(QLatin1Char('/')));
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QString::fromUtf8(name) + QStringLiteral(" 2016-05-01 10.00.02")))
            << file.toStdString();
        EXPECT_EQ(PictureNumber(cv::imread(file.toStdString())), number) << name;
    }
    EXPECT_EQ(saved, 2);
}

// The day's events, with time, camera, kind and length, to jump from; the
// day list marks the days that have events.
TEST_F(ReviewPlayerTest, TheDaysEventsAreListedAndDaysWithEventsMarked)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 300, start, {{20, 49}, {150, 164}});
    CameraRecording("2016-05-01/10：00：00 #2.avi", 300, start, {{90, 119}});
    CameraRecording("2016-04-30/10：00：00 #1.avi", 60, start - 24 * 3600 * 1000);
    ReviewWindow window(TempPath("rec"));
    window.SetCameraNames({{1, "门口"}});
    window.resize(1200, 700);
    window.show();
    WaitUntilRead(window);
    ASSERT_EQ(window.Days()->count(), 2);
    const QTreeWidget& list = *window.Events();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    const struct {
        const char* time;
        const char* camera;
        const char* length;
    } rows[] = {{"10:00:01", "门口", "2秒"}, {"10:00:06", "摄像头2", "2秒"}, {"10:00:10", "门口", "1秒"}};
    for (int row = 0; row < 3; ++row) {
        const QTreeWidgetItem& item = *list.topLevelItem(row);
        EXPECT_EQ(item.text(0), QString::fromUtf8(rows[row].time)) << row;
        EXPECT_EQ(item.text(1), QString::fromUtf8(rows[row].camera)) << row;
        EXPECT_EQ(item.text(2), QStringLiteral("移动")) << row;
        EXPECT_EQ(item.text(3), QString::fromUtf8(rows[row].length)) << row;
    }
    // A click on one shows its camera at its first frame.
    emit window.Events()->itemClicked(list.topLevelItem(1), 0);
    ASSERT_NE(window.CurrentPane(), nullptr);
    EXPECT_EQ(window.CurrentPane()->Camera(), 2);
    EXPECT_EQ(window.CurrentPane()->Frame(), 90);
    EXPECT_EQ(WaitForPicture(window, 90, static_cast<size_t>(window.Panes().size() - 1)), 90);

    const QListWidgetItem& withEvents = *window.Days()->item(0);
    const QListWidgetItem& without = *window.Days()->item(1);
    EXPECT_EQ(withEvents.text(), QStringLiteral("2016-05-01"));
    EXPECT_FALSE(withEvents.icon().isNull());
    EXPECT_EQ(withEvents.toolTip(), QStringLiteral("3个事件"));
    EXPECT_TRUE(without.icon().isNull());
    EXPECT_EQ(without.toolTip(), QStringLiteral("没有事件"));
}

// The ruler pans by dragging (no click comes of it) and picks on a click.
TEST_F(ReviewPlayerTest, TheRulerPansByDraggingAndPicksOnAClick)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-01/10：00：00 #1.avi", 300, start);
    ReviewWindow window(TempPath("rec"));
    window.resize(1000, 700);
    window.show();
    WaitUntilRead(window);
    TimelineView& ruler = *window.Timeline();
    const int64_t midnight = window.Day().dayStartMs;
    ruler.SetView(start - midnight, 20000);  // twenty seconds across
    const int width = ruler.width() - ruler.LabelWidth() - 4;
    const int row = TimelineView::kRulerHeight + TimelineView::kRowHeight / 2;
    const QPoint from(ruler.LabelWidth() + width / 2, row);
    Mouse(ruler, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step) {
        Mouse(ruler, QEvent::MouseMove, from + QPoint(10 * step, 0), Qt::LeftButton);
    }
    Mouse(ruler, QEvent::MouseButtonRelease, from + QPoint(100, 0), Qt::NoButton);
    EXPECT_NEAR(static_cast<double>(ruler.ViewStart()), static_cast<double>(start - midnight - 100LL * 20000 / width),
                20000.0 / width * 2) << "dragged right: earlier times come into view";
    EXPECT_TRUE(window.Panes().empty()) << "a drag picks nothing";

    Mouse(ruler, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(ruler, QEvent::MouseButtonRelease, from, Qt::NoButton);
    ASSERT_EQ(window.Panes().size(), 1u);
    const int64_t picked = ruler.ViewStart() + midnight + 10000;
    EXPECT_NEAR(static_cast<double>(window.Panes()[0]->WallMs()), static_cast<double>(picked), 200.0);
    // It plays from there, as the window's hint says.
    EXPECT_TRUE(window.Playing());
    EXPECT_TRUE(RunUntil([&] { return window.Panes()[0]->WallMs() > picked + 500; }));
}

// An alert opens the review at its moment, also before the window has read
// the folder, and on the alert's own day; a moment of a day without
// recordings says so.
TEST_F(ReviewPlayerTest, AnAlertOpensTheReviewAtItsMoment)
{
    const int64_t start = LocalMs("2016-05-01 10:00:00");
    CameraRecording("2016-05-02/10：00：00 #1.avi", 150, start + 24 * 3600 * 1000);
    CameraRecording("2016-05-01/10：00：00 #1.avi", 150, start, {}, 1000);
    {
        ReviewWindow window(TempPath("rec"));
        window.show();
        window.ShowMoment(1, CameraMs(start, 75) + 30);
        WaitUntilRead(window);
        EXPECT_EQ(window.Day().day, "2016-05-01") << "the alert's day, not the newest";
        EXPECT_EQ(window.Days()->currentItem()->text(), QStringLiteral("2016-05-01"));
        ASSERT_EQ(window.Panes().size(), 1u);
        EXPECT_EQ(window.Panes()[0]->Frame(), 75);
        EXPECT_EQ(WaitForPicture(window, 1075), 1075);
    }
    ReviewWindow window(TempPath("rec"));
    window.show();
    WaitUntilRead(window);
    window.ShowMoment(1, start - 24 * 3600 * 1000);
    WaitUntilRead(window);
    EXPECT_TRUE(window.Panes().empty());
    EXPECT_EQ(window.StatusText(), QStringLiteral("还没有2016-04-30的录像"));
}

}  // namespace
