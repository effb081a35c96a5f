#pragma once

#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "tests/RecordingFixture.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

// A recording folder as someone else, a crash or a bad disk may leave it:
// names that overflow any integer, links and pipes named like our files,
// headers that lie about their sizes, event files of nonsense. One real
// recording of camera 1 at 10:00:00 on 2016-05-01 (20 frames, 8 fps) is in it.
// Returns that recording's path.
inline std::string MakeHostileFolder(const std::string& root)
{
    const std::string day = root + "2016-05-01/";
    QDir().mkpath(QString::fromStdString(day));
    const auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const std::string real = day + "10：00：00 #1.avi";
    {
        RecordingWriter writer;
        writer.Open(real, "XVID", 8, 160, 120);
        for (int number = 0; number < 20; ++number) {
            writer.Write(NumberedFrame(number, 160, 120));
        }
        writer.Close();
        EventFile events;
        events.Open(real, 1, 8);
        for (int frame = 0; frame < 20; ++frame) {
            events.FrameWritten(frame, 1462089600000 + frame * 125);
        }
        events.Close();
    }
    // Numbers no integer holds, in names and in event files.
    write(day + "10：00：06 #99999999999.avi", "x");
    write(day + "10：00：07 #1 (99999999999999999999).avi", "x");
    write(day + "10：00：08 #2.avi", std::string("RIFF\xF0\xFF\xFF\x7F" "AVI LIST\xFF\xFF\xFF\xFFhdrl", 24));
    write(day + "10：00：08 #2.events.txt",
          "camera\t2\tfps\t1e308\n"
          "time\t0\t9223372036854775807\n"
          "time\t1\t-9223372036854775808\n"
          "time\t99999999999999999999999\t5\n"
          "time\tx\ty\n"
          "start\tmotion\t0\t9223372036854775807\n"
          "event\tmotion\t9223372036854775807\t0\t9223372036854775806\t1\tnan\n"
          "event\tface\t1\t2\t3\n" +
              std::string(1 << 20, 'x') + "\n" + std::string("time\t\0\0\0\t7\n", 12));
    // Our own recording's neighbour: an event file of a recording that lies about itself.
    write(day + "10：00：09 #3.avi", std::string("RIFF\x04\x00\x00\x00" "AVI ", 12));
    write(day + "10：00：09 #3.events.txt", "time\t0\t1462089609000\ntime\t1\t4611686018427387904\n");
    // A camera's own stream, complete by its headers, whose cluster's time no integer holds once made ms.
    {
        const std::string info("\x15\x49\xA9\x66\x87\x2A\xD7\xB1\x83\x0F\x42\x40", 12);
        const std::string tracks("\x16\x54\xAE\x6B\x88\xAE\x86\xD7\x81\x01\x83\x81\x01", 13);
        const std::string cluster("\x1F\x43\xB6\x75\x91\xE7\x88\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                                  "\xA3\x85\x81\x00\x64\x80\x00",
                                  22);
        const std::string segment = info + tracks + cluster;
        write(day + "10：00：13 #7.mkv", std::string("\x1A\x45\xDF\xA3\x84\x42\x86\x81\x01\x18\x53\x80\x67", 13) +
                                            static_cast<char>(0x80 | segment.size()) + segment);
    }
    // Things named like ours that are not files of ours.
    ::mkdir((day + "10：00：10 #4.avi").c_str(), 0755);
    ::mkfifo((day + "10：00：11 #5.avi").c_str(), 0644);
    ::mkfifo((day + "10：00：11 #5.events.txt").c_str(), 0644);
    ::symlink("/etc/passwd", (day + "10：00：12 #6.avi").c_str());
    ::symlink("/etc/hostname", (day + "10：00：00 #1 (2).events.txt").c_str());
    ::symlink("/", (root + "2016-05-02").c_str());
    QDir().mkpath(QString::fromStdString(root + "2016-02-30"));
    write(root + "2016-02-30/10：00：00 #1.avi", "x");
    QDir().mkpath(QString::fromStdString(root + "9999-99-99"));
    return real;
}
