#include "dialogs/CaptureSizeDialog.h"

#include "camera/FrameConverter.h"
#include "camera/V4l2Device.h"
#include "dialogs/CaptureSize.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

std::vector<FrameSize> OfferedSizes(const std::string& nodePath)
{
    V4l2Fd fd(nodePath);
    if (!fd.IsOpen()) {
        return {};
    }
    std::set<std::pair<int, int>> unique;
    for (uint32_t format : PixelFormats(fd)) {
        if (!IsSupportedPixelFormat(format)) {
            continue;
        }
        for (const FrameSize& size : FrameSizes(fd, format)) {
            unique.insert({size.width, size.height});
        }
    }
    std::vector<FrameSize> sizes;
    for (const auto& [width, height] : unique) {
        sizes.push_back({width, height});
    }
    return sizes;
}

}  // namespace

CaptureSizeDialog::CaptureSizeDialog(const CameraSource& source, const std::string& current, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置摄像头属性"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("录像分辨率（宽x高）："), this));
    m_sizes = new QComboBox(this);
    layout->addWidget(m_sizes);

    if (source.kind == CameraSource::Kind::Stream) {
        // A stream's size cannot be asked for; any width x height may be typed.
        m_sizes->setEditable(true);
        m_sizes->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*\\d{1,5}\\s*x\\s*\\d{1,5}\\s*")), this));
        for (const char* common : {"320x240", "640x480", "800x600", "1280x720", "1920x1080"}) {
            m_sizes->addItem(QString::fromLatin1(common));
        }
    } else {
        for (const FrameSize& size : OfferedSizes(source.location)) {
            m_sizes->addItem(QStringLiteral("%1x%2").arg(size.width).arg(size.height));
        }
    }
    const CaptureSize parsed = ParseCaptureSize(current);
    const QString currentText = QStringLiteral("%1x%2").arg(parsed.width).arg(parsed.height);
    const int found = m_sizes->findText(currentText);
    if (found >= 0) {
        m_sizes->setCurrentIndex(found);
    } else if (m_sizes->isEditable() || m_sizes->count() == 0) {
        m_sizes->setEditable(true);
        m_sizes->setEditText(currentText);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::string CaptureSizeDialog::SizeText() const
{
    const CaptureSize size = ParseCaptureSize(m_sizes->currentText().toStdString());
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}
