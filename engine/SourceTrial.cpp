/*
 * Tries an address as a stream on a temporary channel: open first, then probe for a frame, with
 * each failure returning early with its own reason.
 */
#include "engine/SourceTrial.h"

#include "camera/CameraSources.h"
#include "engine/CCaptureChannel.h"
#include "settings/Translate.h"

SourceTrial TrySource(const std::string& address, const std::atomic<bool>* cancel)
{
    SourceTrial trial;
    if (address.empty()) {
        trial.reason = TrText("SourceTrial", "地址是空的");
        return trial;
    }
    CCaptureChannel channel;
    channel.m_location = address;
    channel.m_bIsStream = true;
    // The channel polls the caller's flag through this pointer, so the flag must outlive the call.
    channel.m_openCancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    if (!channel.Open()) {
        trial.reason = OpenFailureReason(channel.OpenError());
        if (trial.reason.empty()) {
            trial.reason = TrText("SourceTrial", "无法打开该地址");
        }
        return trial;
    }
    // A connection alone is not enough: the size is reported only after the probe succeeds.
    if (channel.ProbeFrameSize() == 0) {
        trial.reason = TrText("SourceTrial", "已连接，但没有收到画面");
        return trial;
    }
    trial.works = true;
    trial.width = channel.m_nWidth;
    trial.height = channel.m_nHeight;
    return trial;
}
