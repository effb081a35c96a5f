// The worker's pass for a network camera recorded as it sends its stream:
// kept apart from the pass over pictures (CameraWorker.cpp), with which it
// shares the detection, the gate of recording on motion, the cell and the
// handling of a lost signal or a refused write.
#include "engine/CameraWorker.h"

#include "camera/CellCanvas.h"
#include "engine/MonitorState.h"
#include "engine/StatusText.h"
#include "engine/SubStreamReader.h"
#include "record/Ticks.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWorker)

namespace {

// A sub-stream silent this long (or not there yet this long after the
// start): the main stream's pictures are looked at instead.
constexpr int64_t kSubStreamSilentMs = 3000;
constexpr int64_t kSubStreamFirstMs = 10000;

}  // namespace

void CameraWorker::PacketPass()
{
    CutIfAsked();
    const uint32_t requests = m_context.state->Snapshots();
    const bool snapshot = m_state == MS_SNAPSHOT || requests != m_snapshotsAnswered;
    m_snapshotsAnswered = requests;

    MediaPacket packet;
    const bool arrived = m_channel.ReadPacket(packet) == NetworkSource::ReadResult::Packet;
    if (!arrived) {
        HandleMissingFrame(GetTickCount32());
    } else {
        const bool picture = packet.kind == MediaTrack::Kind::Video;
        if (picture) {
            SignalArrived(packet.wallMs);
        }
        const int64_t arrivedUs = MonotonicUs();
        RecordPacket(packet);
        if (picture) {
            if (!LookAtPictures(packet) && m_gated) {
                // No picture looked at: the hours still say when to record, and a recording on motion ends in time.
                const int64_t wallMs = packet.wallMs != 0 ? packet.wallMs : WallClockMs();
                ReachTarget(m_gate.Next(wallMs, PlanNow(), false, false), wallMs);
            }
            const int64_t work = MonotonicUs() - arrivedUs;
            m_workUs = m_workUs == 0 ? work : (7 * m_workUs + work) / 8;
        }
    }
    FollowEvents(WallClockMs());
    if (snapshot) {
        if (arrived) {
            SnapshotOfPackets(std::time(nullptr));
        }
        SetStatusInfo(TrText("CameraWorker", "截图文件保存在：%s").c_str(), m_context.savepathForStatus.c_str());
        m_context.state->AnswerSnapshot();
    }
    m_state = m_context.state->Read();
}

void CameraWorker::RecordPacket(const MediaPacket& packet)
{
    const bool picture = packet.kind == MediaTrack::Kind::Video;
    if (m_writeFailed) {
        // A new file starts with the pictures since the last key frame, once it can be written.
        RetryRecording(m_frame);
        if (m_writeFailed) {
            m_framesLost += picture ? 1 : 0;
            return;
        }
    }
    const auto result = m_channel.WritePacket(packet);
    if (picture && m_channel.m_pCell) {
        m_channel.m_pCell->SetRecording(result == CCaptureChannel::WriteResult::Written);
    }
    if (result == CCaptureChannel::WriteResult::Failed) {
        m_framesLost += picture ? 1 : 0;
        RecordingFailed(m_channel.WriteError(), false);
    }
}

bool CameraWorker::LookAtPictures(const MediaPacket& packet)
{
    const int64_t now = WallClockMs();
    const bool shown = m_channel.m_pCell && m_channel.m_pCell->Shown();
    SubStreamReader* sub = m_channel.SubStream();
    if (sub != nullptr) {
        if (m_subSeenMs == 0) {
            // It opens beside the main stream, a moment later: given time before the main stream is decoded.
            m_subSeenMs = now - kSubStreamSilentMs + kSubStreamFirstMs;
        }
        sub->SetNeed(shown              ? SubStreamReader::Need::EveryPicture
                     : m_context.motion ? SubStreamReader::Need::Looks
                                        : SubStreamReader::Need::KeyFrames);
        if (sub->Take(m_subPicture)) {
            m_subSeenMs = now;
            LookAt(m_subPicture, shown);
            if (m_context.motion) {
                // A look skipped (the camera behind) says nothing: the next pictures are wanted as if something moved.
                sub->Looked(!m_lookedForMotion || m_moving || m_motionEvents.Active());
            }
            if (!m_frame.Empty()) {
                m_frame.Release();  // a main-stream picture of the time it was silent
            }
            m_channel.SkipLook();
            return true;
        }
        if (now - m_subSeenMs < kSubStreamSilentMs) {
            // The sub-stream sends: its pictures are the ones looked at.
            m_channel.SkipLook();
            return false;
        }
    }
    // No sub-stream: the main stream is decoded, cheaply, only while something needs its pictures.
    if (!shown && !m_context.motion) {
        m_channel.SkipLook();
        return false;
    }
    if (!m_channel.DecodeToLook(packet, m_frame)) {
        return false;
    }
    LookAt(m_frame, shown);
    return true;
}

void CameraWorker::LookAt(YuvFrame& picture, bool paint)
{
    Detect(picture);
    if (paint) {
        Paint(picture);
    }
    if (m_gated) {
        FollowGate(picture);
    }
}

void CameraWorker::SnapshotOfPackets(std::time_t time)
{
    YuvFrame picture;
    if (m_channel.DecodeCurrentPicture(picture)) {
        SaveSnapshot(picture, time);
    } else if (!m_frame.Empty()) {
        SaveSnapshot(m_frame, time);
    } else {
        qCWarning(lcWorker, "camera %d: no picture since the last key frame to make a snapshot of",
                  m_channel.m_nDeviceIndex + 1);
    }
}
