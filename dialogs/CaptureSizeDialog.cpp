/*
 * Lets one capture size be chosen and hands it back as "WxH" text. For a stream the box is
 * editable and starts with common sizes; for other sources it is filled from the device node, with
 * the plain size kept as item data behind a label that may also carry the frame rate. SizeText
 * reads both forms, and the OK handler checks its result before the dialog closes.
 */
#include "dialogs/CaptureSizeDialog.h"

#include "camera/FrameConverter.h"
#include "camera/V4l2Device.h"
#include "camera/CaptureSize.h"
#include "dialogs/DialogButtons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

struct OfferedSize {
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;
};

// Every size the device offers in a layout we take, with the best rate it has there.
std::vector<OfferedSize> OfferedSizes(const std::string& nodePath)
{
    // A node that cannot be opened gives an empty list, and the constructor then lets the size be
    // typed.
    V4l2Fd fd(nodePath);
    if (!fd.IsOpen()) {
        return {};
    }
    // The map merges sizes that occur under several pixel formats and sorts them by width, then
    // height. A new key starts at rate 0, so 1280x720 with 10 in one format and 30 in another ends
    // as one entry with 30.
    std::map<std::pair<int, int>, double> unique;
    for (uint32_t format : PixelFormats(fd)) {
        if (!IsSupportedPixelFormat(format)) {
            continue;
        }
        for (const FrameSize& size : FrameSizes(fd, format)) {
            double& rate = unique[{size.width, size.height}];
            rate = std::max(rate, MaxFrameRate(fd, format, size.width, size.height));
        }
    }
    std::vector<OfferedSize> sizes;
    for (const auto& [size, rate] : unique) {
        sizes.push_back({size.first, size.second, rate});
    }
    return sizes;
}

// The largest picture any camera of ours would deliver (8K).
constexpr int kMaxWidth = 7680;
constexpr int kMaxHeight = 4320;

}  // namespace

CaptureSizeDialog::CaptureSizeDialog(const CameraSource& source, const std::string& current, QWidget* parent)
    : QDialog(parent)
{
    PlainDialogFrame(this);
    setWindowTitle(tr("设置摄像头属性"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("录像分辨率（宽x高）："), this));
    m_sizes = new QComboBox(this);
    layout->addWidget(m_sizes);

    if (source.kind == CameraSource::Kind::Stream) {
        // A stream's size cannot be asked for; any width x height may be typed.
        m_sizes->setEditable(true);
        // The box must already be editable here, because the validator belongs to its line edit.
        // The pattern limits only the form: 9999x9999 passes it and is refused on OK.
        m_sizes->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*\\d{1,4}\\s*x\\s*\\d{1,4}\\s*")), this));
        for (const char* common : {"320x240", "640x480", "800x600", "1280x720", "1920x1080"}) {
            m_sizes->addItem(QString::fromLatin1(common));
        }
    } else {
        for (const OfferedSize& size : OfferedSizes(source.location)) {
            const QString text = QStringLiteral("%1x%2").arg(size.width).arg(size.height);
            m_sizes->addItem(size.framesPerSecond > 0
                                 ? tr("%1（最高%2帧/秒）").arg(text).arg(size.framesPerSecond, 0, 'g', 3)
                                 : text,
                             text);
        }
    }
    // The lookup compares exact text, so the current size is rebuilt in the form the items use. If
    // a filled device list lacks it, the first entry stays selected.
    const CaptureSize parsed = ParseCaptureSize(current);
    const QString currentText = QStringLiteral("%1x%2").arg(parsed.width).arg(parsed.height);
    const int found = m_sizes->isEditable() ? m_sizes->findText(currentText) : m_sizes->findData(currentText);
    if (found >= 0) {
        m_sizes->setCurrentIndex(found);
    } else if (m_sizes->isEditable() || m_sizes->count() == 0) {
        m_sizes->setEditable(true);
        m_sizes->setEditText(currentText);
    }

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    m_error = new QLabel(this);
    // Index 2 is the place right below the label (0) and the box (1).
    layout->insertWidget(2, m_error);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // A size no camera delivers would quietly become 640x480 at the next start.
        const CaptureSize size = ParseCaptureSize(SizeText());
        // Both ends are allowed: 16x16 and 7680x4320 pass, 15x16 does not.
        if (size.width < 16 || size.height < 16 || size.width > kMaxWidth || size.height > kMaxHeight) {
            m_error->setText(tr("请输入 16x16 到 7680x4320 之间的分辨率。"));
            return;
        }
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::string CaptureSizeDialog::SizeText() const
{
    const QVariant data = m_sizes->currentData();
    // A fixed entry's label may contain the rate, so its data is used. In an editable box the data
    // belongs to the last picked item, not to the text typed since.
    const QString text = !m_sizes->isEditable() && data.isValid() ? data.toString() : m_sizes->currentText();
    const CaptureSize size = ParseCaptureSize(text.toStdString());
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

QString CaptureSizeDialog::ErrorText() const
{
    return m_error->text();
}
