#include "record/PacketMemory.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>

namespace {

uint64_t SizeOf(const MediaPacket& packet)
{
    return packet.packet ? static_cast<uint64_t>(std::max(packet.packet->size, 0)) : 0;
}

bool IsKeyPicture(const MediaPacket& packet)
{
    return packet.kind == MediaTrack::Kind::Video && packet.key;
}

}  // namespace

PacketMemory::PacketMemory(int64_t keepMs, uint64_t mostBytes) : m_keepMs(keepMs), m_mostBytes(mostBytes) {}

void PacketMemory::Add(const MediaPacket& packet)
{
    if (!packet.packet || (m_packets.empty() && !IsKeyPicture(packet))) {
        return;
    }
    m_packets.push_back(packet.Share());
    m_bytes += SizeOf(packet);
    if (packet.kind == MediaTrack::Kind::Video) {
        m_newestWallMs = packet.wallMs;
    }
    Trim();
}

void PacketMemory::Clear()
{
    m_packets.clear();
    m_bytes = 0;
    m_newestWallMs = 0;
}

void PacketMemory::DropFirstRun()
{
    // The first key frame and everything up to the next one.
    do {
        m_bytes -= SizeOf(m_packets.front());
        m_packets.pop_front();
    } while (!m_packets.empty() && !IsKeyPicture(m_packets.front()));
}

void PacketMemory::Trim()
{
    for (;;) {
        // The next key frame after the first: the first run may go once that
        // one alone reaches back far enough.
        auto next = std::find_if(m_packets.begin() + 1, m_packets.end(), IsKeyPicture);
        if (next == m_packets.end()) {
            break;
        }
        const bool reachesBack = next->wallMs <= m_newestWallMs - m_keepMs;
        if (!reachesBack && m_bytes <= m_mostBytes) {
            break;
        }
        DropFirstRun();
    }
    if (m_bytes > m_mostBytes) {
        // A single run larger than the bound (a camera with key frames far
        // apart): nothing is kept until the next key frame.
        Clear();
    }
}

std::vector<MediaPacket> PacketMemory::SinceLastKeyFrame(bool videoOnly) const
{
    std::vector<MediaPacket> pictures;
    const auto last = std::find_if(m_packets.rbegin(), m_packets.rend(), IsKeyPicture);
    if (last == m_packets.rend()) {
        return pictures;
    }
    for (auto it = std::prev(last.base()); it != m_packets.end(); ++it) {
        if (!videoOnly || it->kind == MediaTrack::Kind::Video) {
            pictures.push_back(it->Share());
        }
    }
    return pictures;
}

int64_t PacketMemory::OldestWallMs() const
{
    return m_packets.empty() ? 0 : m_packets.front().wallMs;
}

std::vector<int64_t> PacketMemory::VideoTimes() const
{
    std::vector<int64_t> times;
    for (const MediaPacket& packet : m_packets) {
        if (packet.kind == MediaTrack::Kind::Video) {
            times.push_back(packet.wallMs);
        }
    }
    return times;
}
