/*
 * Shows named pictures in Qt windows: the installed handler finds or makes the label for the name,
 * copies the pixels into its pixmap and fits the window to them.
 */
#include "ui/ImageWindow.h"

#include "camera/CvvImage.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <map>
#include <string>

void InstallImageWindows()
{
    CvvImage::SetWindowShower([](const std::string& name, const cv::Mat& image) {
        static std::map<std::string, QPointer<QLabel>> windows;
        cv::Mat bgr;
        if (image.channels() == 3) {
            bgr = image;
        } else {
            return;  // the painter only ever shows its 24-bit images
        }
        QPointer<QLabel>& window = windows[name];
        // Closing a window deletes its label, which empties the QPointer, so the next image of
        // that name builds a new one.
        if (!window) {
            window = new QLabel;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setWindowTitle(QString::fromStdString(name));
        }
        const QImage picture(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step), QImage::Format_BGR888);
        window->setPixmap(QPixmap::fromImage(picture.copy()));
        window->resize(bgr.cols, bgr.rows);
        window->show();
    });
}
