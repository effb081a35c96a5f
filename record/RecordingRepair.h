#pragma once

#include "record/AviReader.h"

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct RepairOutcome {
    bool repaired = false;
    int64_t frames = 0;  // frames in the repaired file
    std::string error;   // why it was left as it was
};

// Makes an unfinished recording whole where it lies: the frame a crash tore
// in half goes, the index is appended after the last whole frame and the
// counts and sizes are written, so a player can seek in it. It needs no more
// free space than the index (a few bytes a frame), however large the file.
// A failure or a crash meanwhile loses nothing: until the sizes are written
// the file still reads as cut off, and the next start repairs it again.
// `stop` abandons the work before it starts.
RepairOutcome RepairRecording(const std::string& path, std::stop_token stop = {});

// The unfinished recordings of ours under the recording folder: files named
// like recordings, in day folders, last written before `before` (a file that
// changed since then may be one this process is writing).
std::vector<std::string> FindUnfinishedRecordings(const std::string& recordFolder,
                                                  std::chrono::system_clock::time_point before);

// Repairs what a crash left, on a thread of its own, so that recording starts
// at once. `report` gets one line per file and a summary, from that thread.
// A file written within `stillFor` of the start is repaired only once it has
// stood still that long: another recorder sharing the folder may be writing it.
class RecordingRepairer {
public:
    RecordingRepairer(std::string recordFolder, std::function<void(const std::string& summary)> report,
                      std::chrono::milliseconds stillFor = std::chrono::seconds(3));
    ~RecordingRepairer();
    RecordingRepairer(const RecordingRepairer&) = delete;
    RecordingRepairer& operator=(const RecordingRepairer&) = delete;

    bool Finished() const { return m_finished.load(); }

private:
    void Run(std::stop_token stop);
    bool StandsStill(const std::string& path, std::stop_token stop) const;

    std::string m_recordFolder;
    std::chrono::milliseconds m_stillFor;
    std::chrono::system_clock::time_point m_before;
    std::function<void(const std::string&)> m_report;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;
};
