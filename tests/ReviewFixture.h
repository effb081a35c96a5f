#pragma once

// Recordings for the review's tests and ways to watch its window: real files
// of numbered pictures with the event file a camera of another rate would
// have left beside them.
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "tests/RecordingFixture.h"
#include "tests/TestEnvironment.h"
#include "ui/ReviewWindow.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// Waits (up to 10 s) until the window has what it asked the store for.
inline void WaitUntilRead(const ReviewWindow& window)
{
    for (int round = 0; round < 2000 && window.Busy(); ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.Busy()) {
            QThread::msleep(5);
        }
    }
    QCoreApplication::processEvents();
}

class ReviewTest : public IsolatedSettingsTest {
protected:
    // A real recording of numbered frames.
    std::string Record(const std::string& relative, int frames, double fps, const std::string& codec = "XVID",
                       int firstNumber = 0)
    {
        const std::string path = TempPath("rec/" + relative);
        ::mkdir(TempPath("rec").c_str(), 0755);
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        RecordingWriter writer;
        EXPECT_EQ(writer.Open(path, codec, fps, 160, 120), RecordingWriter::OpenResult::Opened) << path;
        for (int number = 0; number < frames; ++number) {
            writer.Write(NumberedFrame(firstNumber + number, 160, 120));
        }
        writer.Close();
        return path;
    }

    // The event file a camera delivering `cameraFps` would have left beside it.
    void WriteEvents(const std::string& recording, int frames, double fileFps, double cameraFps, int64_t startMs,
                     const std::vector<std::pair<int, int>>& motion)
    {
        EventFile file;
        file.Open(recording, 1, fileFps);
        for (int frame = 0; frame < frames; ++frame) {
            const int64_t ms = startMs + static_cast<int64_t>(frame * 1000 / cameraFps);
            for (const auto& [from, to] : motion) {
                if (frame == from) {
                    file.Began(EventKind::Motion, ms);
                }
                if (frame == to + 1) {
                    file.Measure(EventKind::Motion, 4);
                    file.Ended(EventKind::Motion, ms - static_cast<int64_t>(1000 / cameraFps));
                }
            }
            file.FrameWritten(frame, ms);
        }
        file.Close();
    }
};

// The number in the picture review pane `pane` shows now; -1 when it shows none.
// The number a picture of NumberedFrame shows, or -1 for no picture.
inline int NumberOf(const QImage& image)
{
    if (image.isNull()) {
        return -1;
    }
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    const cv::Mat pixels(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                         static_cast<size_t>(bgr.bytesPerLine()));
    return PictureNumber(pixels.clone());
}

inline int ShownNumber(const ReviewWindow& window, size_t pane = 0)
{
    return NumberOf(pane < window.Panes().size() ? window.Panes()[pane]->Picture() : QImage());
}

// Waits (up to 5 s) until the pane shows picture `number`; returns what it shows then.
inline int WaitForPicture(const ReviewWindow& window, int number, size_t pane = 0)
{
    for (int round = 0; round < 250 && ShownNumber(window, pane) != number; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return ShownNumber(window, pane);
}
