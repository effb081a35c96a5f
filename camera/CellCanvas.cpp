#include "camera/CellCanvas.h"

void CellCanvas::Paint(const std::function<void(cv::Mat& pixels)>& paint)
{
    {
        std::lock_guard lock(m_mutex);
        paint(m_pixels);
    }
    NotifyChanged();
}

void CellCanvas::SwapPicture(cv::Mat& picture)
{
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_pixels, picture);
    }
    // A buffer the window is still showing (Picture()) is not given back
    // to be painted over.
    if (!picture.empty() && picture.u && picture.u->refcount > 1) {
        picture.release();
    }
    NotifyChanged();
}

cv::Mat CellCanvas::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_pixels.clone();
}

cv::Mat CellCanvas::Picture() const
{
    std::lock_guard lock(m_mutex);
    return m_pixels;
}

void CellCanvas::SetRecording(bool recording)
{
    if (m_recording.exchange(recording) != recording) {
        NotifyChanged();
    }
}

void CellCanvas::SetActivity(bool motion, bool faces)
{
    const bool motionChanged = m_motion.exchange(motion) != motion;
    if (m_faces.exchange(faces) != faces || motionChanged) {
        NotifyChanged();
    }
}

void CellCanvas::MarkSnapshot()
{
    ++m_snapshots;
    NotifyChanged();
}

void CellCanvas::SetArea(const Area& area)
{
    std::lock_guard lock(m_mutex);
    m_area = area;
}

CellCanvas::Area CellCanvas::GetArea() const
{
    std::lock_guard lock(m_mutex);
    return m_area;
}

void CellCanvas::SetText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_text = text;
    }
    NotifyChanged();
}

void CellCanvas::AppendText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_text += text;
    }
    NotifyChanged();
}

std::string CellCanvas::Text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

void CellCanvas::SetChangedCallback(std::function<void()> changed)
{
    std::lock_guard lock(m_mutex);
    m_changed = std::move(changed);
}

void CellCanvas::NotifyChanged()
{
    std::function<void()> changed;
    {
        std::lock_guard lock(m_mutex);
        changed = m_changed;
    }
    if (changed) {
        changed();
    }
}
