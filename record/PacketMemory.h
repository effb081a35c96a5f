#pragma once

#include "camera/MediaPacket.h"

#include <cstdint>
#include <deque>
#include <vector>

// A camera's own packets kept in memory from a key frame on: for a
// recording on motion the seconds before it (a file made from them starts
// with a key frame at least `keepMs` before the newest picture), and for a
// camera recorded as it sends the pictures since the last key frame, from
// which a snapshot decodes the current picture. Packets are shared, not
// copied; what it holds is bounded in bytes, the oldest key frame's run going
// first.
class PacketMemory {
public:
    explicit PacketMemory(int64_t keepMs = 0, uint64_t mostBytes = kDefaultMostBytes);

    void SetKeep(int64_t keepMs) { m_keepMs = keepMs; }
    int64_t Keep() const { return m_keepMs; }
    // Keeps `packet` (sound before the first key frame is not kept: a file starts with a picture).
    void Add(const MediaPacket& packet);
    void Clear();

    // Everything kept, in order, from its first key frame.
    const std::deque<MediaPacket>& Packets() const { return m_packets; }
    // The packets from the newest key frame on (the video ones only, or with the sound).
    std::vector<MediaPacket> SinceLastKeyFrame(bool videoOnly = true) const;
    // Wall clock of the first and of every kept video packet.
    int64_t OldestWallMs() const;
    std::vector<int64_t> VideoTimes() const;
    uint64_t Bytes() const { return m_bytes; }

    static constexpr uint64_t kDefaultMostBytes = 6ull * 1024 * 1024;

private:
    void Trim();
    void DropFirstRun();

    int64_t m_keepMs;
    uint64_t m_mostBytes;
    std::deque<MediaPacket> m_packets;
    uint64_t m_bytes = 0;
    int64_t m_newestWallMs = 0;
};
