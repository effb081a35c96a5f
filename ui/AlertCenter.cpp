/*
 * Turns camera events into what the user notices: a configured program, a count of unseen alerts,
 * a desktop notification and a sound. OnEvent asks for the settings anew each time and narrows
 * step by step: the program gets every event, the count leaves out ended motion and muted alerts,
 * and the last two also need the limiter's consent. A tag links a notification to its camera and
 * start time, so that a click can clear the count through Seen and ask for the review.
 */
#include "ui/AlertCenter.h"

#include "record/Ticks.h"
#include "ui/DesktopNotifier.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace {

// Storing a 65th tag pushes one out. A click on a notification whose tag is gone finds nothing and
// is ignored.
constexpr size_t kMostTags = 64;

}  // namespace

AlertCenter::AlertCenter(std::function<AlertSettings()> settings, DesktopNotifier* notifier, QString soundPath,
                         QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_notifier(notifier), m_soundPath(std::move(soundPath))
{
    if (m_notifier != nullptr) {
        connect(m_notifier, &DesktopNotifier::clicked, this, [this](qint64 tag) {
            const auto found = m_tags.find(tag);
            if (found != m_tags.end()) {
                Seen();
                emit openReview(found->second.first, found->second.second);
            }
        });
    }
}

AlertCenter::~AlertCenter() = default;

std::pair<QString, QString> AlertCenter::Texts(const CameraEvent& event)
{
    const QString camera = event.name.empty()
                               ? tr("摄像头%1").arg(event.camera)
                               : tr("摄像头%1（%2）").arg(QString::number(event.camera), QString::fromStdString(event.name));
    const QString when = QDateTime::fromMSecsSinceEpoch(event.startMs).toString(QStringLiteral("HH:mm:ss"));
    switch (event.kind) {
    case CameraEvent::Kind::MotionStarted:
        return {tr("%1发现移动").arg(camera), tr("%1 起画面中有移动。点击查看录像回放。").arg(when)};
    case CameraEvent::Kind::SignalLost:
        return {tr("%1信号中断").arg(camera), tr("%1 起收不到画面，正在重新连接。").arg(when)};
    case CameraEvent::Kind::SignalBack:
        return {tr("%1信号恢复").arg(camera), tr("%1 起又收到画面，继续录像。").arg(when)};
    case CameraEvent::Kind::MotionEnded:
        break;
    }
    return {camera, when};
}

void AlertCenter::OnEvent(const CameraEvent& event)
{
    // Calling an empty std::function throws, so defaults stand in when no source of settings was
    // given.
    const AlertSettings settings = m_settings ? m_settings() : AlertSettings{};
    // The program object is kept between events and replaced only when its path or timeout
    // changes; an empty path removes it.
    if (settings.program != m_programPath || settings.programTimeoutSeconds != m_programTimeout) {
        m_programPath = settings.program;
        m_programTimeout = settings.programTimeoutSeconds;
        m_program = m_programPath.empty() ? nullptr
                                          : std::make_unique<EventProgram>(m_programPath, m_programTimeout);
    }
    if (m_program) {
        m_program->Run(event);
    }
    if (event.kind == CameraEvent::Kind::MotionEnded || !settings.notify) {
        return;
    }
    // The tray counts what the limit kept from the desktop too.
    ++m_unseen;
    emit unseenChanged(m_unseen);
    const int64_t now = m_clock ? m_clock() : MonotonicMs();
    if (!m_limiter.Allow(event.camera, now)) {
        return;
    }
    const qint64 tag = m_nextTag++;
    m_tags[tag] = {event.camera, event.startMs};
    while (m_tags.size() > kMostTags) {
        m_tags.erase(m_tags.begin());
    }
    if (m_notifier != nullptr) {
        const auto [title, body] = Texts(event);
        m_notifier->Show(title, body, tag);
    }
    if (settings.sound) {
        if (QFileInfo::exists(m_soundPath)) {
            // Created on first use and kept as a member, because play() returns at once and a
            // local object would be destroyed before the sound is heard.
            if (m_sound == nullptr) {
                m_sound = new QSoundEffect(this);
                m_sound->setSource(QUrl::fromLocalFile(m_soundPath));
            }
            m_sound->play();
        } else {
            QApplication::beep();
        }
    }
}

void AlertCenter::Seen()
{
    // Signals only a real change, so repeated calls stay silent.
    if (m_unseen != 0) {
        m_unseen = 0;
        emit unseenChanged(0);
    }
}
