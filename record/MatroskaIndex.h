#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a Matroska recording of ours holds, read from its element headers
// alone (the packets' bytes are passed over): where its segment and its
// header elements lie, and each block of its clusters (track, time, key
// frame, where it is). It reads the files our writer makes, whole or cut off
// anywhere by a crash; anything else, or a damaged element, ends the walk
// there, never with a throw, an overflow or a read past the file.
struct MatroskaBlock {
    uint64_t track = 0;
    int64_t time = 0;            // presentation time in the file, in its timestamp units
    int64_t timeMs = 0;          // the same in ms
    bool key = false;
    uint64_t clusterOffset = 0;  // the cluster's element, from the file's start
    uint64_t blockOffset = 0;    // the block's element, from the cluster's data
};

struct MatroskaLayout {
    bool readable = false;
    std::string error;
    uint64_t fileSize = 0;
    uint64_t segmentSizeAt = 0;     // the segment's size field
    int segmentSizeLength = 0;
    uint64_t segmentDataAt = 0;     // where the segment's contents start
    bool segmentSizeKnown = false;
    uint64_t segmentSize = 0;
    uint64_t timestampScaleNs = 1000000;
    uint64_t videoTrack = 0;        // the first picture track's number, 0 when none
    double durationMs = 0;          // as the file says, 0 when it does not
    // The room before the first header element (the index's seek head and
    // the space kept beside it), from `headRoomAt` to `headRoomEnd`.
    uint64_t headRoomAt = 0;
    uint64_t headRoomEnd = 0;
    // The header elements (info, tracks, tags...): id and offset.
    std::vector<std::pair<uint32_t, uint64_t>> headers;
    uint64_t firstClusterAt = 0;
    uint64_t endOfClusters = 0;     // after the last whole cluster
    bool cues = false;              // an index follows the clusters
    std::vector<MatroskaBlock> blocks;

    int64_t VideoBlocks() const;
};

// `withBlocks`: walk the clusters too (reads every cluster's headers).
MatroskaLayout ReadMatroskaLayout(const std::string& path, bool withBlocks);

// What a Matroska file's own structure says about how it ended, from its first bytes.
enum class MatroskaCondition {
    Complete,    // its segment's size was written at the end, and the file holds all of it
    Unfinished,  // cut off while it was written (size never written, or the file shorter)
    NotMatroska,
};
MatroskaCondition InspectMatroska(const std::string& path);
