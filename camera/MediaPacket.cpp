/*
 * Ties libav's packets and codec parameters to smart pointers whose deleters call libav's own free
 * functions.
 */
#include "camera/MediaPacket.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

void AvPacketFree::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

std::shared_ptr<const AVCodecParameters> MediaTrack::Copy(const AVCodecParameters* parameters)
{
    AVCodecParameters* copy = avcodec_parameters_alloc();
    // A null source is accepted and gives default parameters; only a failed allocation or copy
    // returns null.
    if (copy == nullptr || (parameters != nullptr && avcodec_parameters_copy(copy, parameters) < 0)) {
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    return std::shared_ptr<const AVCodecParameters>(copy, [](const AVCodecParameters* owned) {
        auto* freed = const_cast<AVCodecParameters*>(owned);
        avcodec_parameters_free(&freed);
    });
}

MediaPacket MediaPacket::Share() const
{
    MediaPacket shared;
    if (packet) {
        shared.packet.reset(av_packet_alloc());
        // When referencing fails, the result has a null packet but still carries the track, kind
        // and times, so users must test `packet` first.
        if (shared.packet && av_packet_ref(shared.packet.get(), packet.get()) < 0) {
            shared.packet.reset();
        }
    }
    shared.track = track;
    shared.kind = kind;
    shared.key = key;
    shared.wallMs = wallMs;
    shared.wallSource = wallSource;
    return shared;
}
