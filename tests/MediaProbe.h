#pragma once

// What ffmpeg and ffprobe say about a recording, and a look at a Matroska
// file's own elements, for the tests of network cameras.

#include "tests/RtspCamera.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace media_probe {

using namespace std::chrono_literals;

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline ToolResult RunTool(const std::vector<std::string>& arguments)
{
    ChildProcess tool(arguments);
    ToolResult result;
    result.code = tool.Wait(60s);
    result.out = tool.Output();
    result.err = tool.Errors();
    return result;
}

struct PacketCounts {
    int video = 0;
    int audio = 0;
    std::string videoCodec;
    std::string audioCodec;
};

inline PacketCounts CountPackets(const std::string& file)
{
    const ToolResult probe = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                      "stream=codec_type,codec_name,nb_read_packets", "-of", "csv=p=0", file});
    PacketCounts counts;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) {
            fields.push_back(field);
        }
        if (fields.size() < 3) {
            continue;
        }
        // csv gives the fields in the order ffprobe keeps them: codec_name, codec_type, nb_read_packets.
        const int packets = std::atoi(fields[2].c_str());
        if (fields[1] == "video") {
            counts.video = packets;
            counts.videoCodec = fields[0];
        } else if (fields[1] == "audio") {
            counts.audio = packets;
            counts.audioCodec = fields[0];
        }
    }
    return counts;
}

// The decoded pictures of a file, one checksum each, in order.
inline std::vector<std::string> PictureSums(const std::string& file)
{
    // Every picture decoded, once, whatever its timestamp says.
    const ToolResult sums = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
                                     "passthrough", "-f", "framemd5", "-"});
    std::vector<std::string> pictures;
    std::istringstream lines(sums.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        pictures.push_back(line.substr(line.rfind(',') + 1));
    }
    return pictures;
}

// What ffmpeg says when it decodes the whole file (picture and sound): nothing for a sound file.
inline std::string DecodeComplaints(const std::string& file)
{
    const ToolResult decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
    return decoded.code == 0 ? decoded.err : "exit " + std::to_string(decoded.code) + ": " + decoded.err;
}

// Whether the file's segment holds an index (Cues), from its top-level elements.
inline bool HasCues(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // An EBML number: its length from the first byte's leading zeros; `id` keeps the marker.
    auto next = [&bytes, &at](bool id, uint64_t& value, bool& unknown) {
        if (at >= bytes.size()) {
            return false;
        }
        const auto first = static_cast<uint8_t>(bytes[at]);
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) {
            ++length;
        }
        if (length > 8 || at + length > bytes.size()) {
            return false;
        }
        value = id ? first : first & (0xFF >> length);
        unknown = !id && value == static_cast<uint64_t>(0xFF >> length);
        for (int index = 1; index < length; ++index) {
            const auto byte = static_cast<uint8_t>(bytes[at + index]);
            value = (value << 8) | byte;
            unknown = unknown && byte == 0xFF;
        }
        at += length;
        return true;
    };
    uint64_t id = 0;
    uint64_t size = 0;
    bool unknown = false;
    if (!next(true, id, unknown) || id != 0x1A45DFA3 || !next(false, size, unknown)) {
        return false;
    }
    at += size;
    if (!next(true, id, unknown) || id != 0x18538067 || !next(false, size, unknown)) {
        return false;
    }
    const size_t end = unknown ? bytes.size() : std::min(bytes.size(), at + static_cast<size_t>(size));
    while (at < end && next(true, id, unknown) && next(false, size, unknown) && !unknown) {
        if (id == 0x1C53BB6B) {
            return true;
        }
        at += size;
    }
    return false;
}

// How many places a player can seek to, from the file's index (cues).
inline int SeekPoints(const std::string& file)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        return -1;
    }
    int points = 0;
    // The index at the end of a file is read at the first seek.
    av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        if (format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            points = avformat_index_get_entries_count(format->streams[index]);
        }
    }
    avformat_close_input(&format);
    return points;
}


}  // namespace media_probe
