#include "gui/monitor/PollDisplay.h"

#include "core/monitor/CameraPoller.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "gui/monitor/PictureDecode.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace PollDisplay {
namespace {

// What a picture control shows: the bytes it was decoded from and the size it was decoded to.
constexpr const char* kShownBytes = "vantixShownBytes";
constexpr const char* kShownSize = "vantixShownSize";

// Paints a picture control's picture, when it fills the control exactly as showPicture makes
// it, band by band; anything else (text, a disabled control, another size) QLabel paints.
class BandedPicture final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto* image = static_cast<QLabel*>(watched);
        const QPixmap picture = image->pixmap();
        const QRect area = image->contentsRect();
        if (picture.isNull() || !image->isEnabled() || image->frameShape() != QFrame::NoFrame ||
            picture.deviceIndependentSize() != area.size())
            return false;
        // At most five pieces of a row in a band stays below the pool's 96 spans.
        constexpr int kBandRows = 16;
        const QRect dirty = static_cast<QPaintEvent*>(event)->rect() & area;
        QPainter painter(image);
        for (int band = dirty.top(); band <= dirty.bottom(); band += kBandRows) {
            painter.setClipRect(QRect(dirty.left(), band, dirty.width(), kBandRows));
            painter.drawPixmap(area.topLeft(), picture);
        }
        return true;
    }
};

} // namespace

bool loadPicture(QLabel* image, const QString& stationPath)
{
    QFile file; // a named pipe at the name is no picture, and never a wait
    if (!SafeFile::openForReading(Paths::toHost(stationPath), &file))
        return false;
    return showPicture(image, file.read(std::min(file.size(), SafeFile::kMaxCopyBytes)));
}

bool showPicture(QLabel* image, const QByteArray& bytes)
{
    // Stretched to the control here, once, as a plain stretch of the picture shows it: the
    // control then has nothing left to scale each time it paints a new picture.
    const QSize shown = image->hasScaledContents() ? image->contentsRect().size() : QSize();
    // A site whose picture has not changed since the last poll: it is on screen already.
    if (!image->pixmap().isNull() && image->property(kShownSize).toSize() == shown &&
        image->property(kShownBytes).toByteArray() == bytes)
        return true;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImage picture = PictureDecode::forDisplay(&buffer, shown);
    if (picture.isNull())
        return false;
    // A picture that covers the whole control hides what lies beneath it, which then need not
    // be painted first at every new picture.
    image->setAttribute(Qt::WA_OpaquePaintEvent,
                        !picture.hasAlphaChannel() && picture.size() == image->size());
    image->setPixmap(QPixmap::fromImage(std::move(picture)));
    image->setProperty(kShownBytes, bytes);
    image->setProperty(kShownSize, shown);
    return true;
}

bool showPolledPicture(QLabel* image, const PollOutcome& outcome)
{
    return outcome.pictureBytes.isEmpty() ? loadPicture(image, outcome.picture)
                                          : showPicture(image, outcome.pictureBytes);
}

bool sharePicture(const QLabel* shown, QLabel* image)
{
    if (shown->pixmap().isNull() || shown->size() != image->size() ||
        shown->contentsRect() != image->contentsRect() ||
        shown->hasScaledContents() != image->hasScaledContents())
        return false;
    image->setAttribute(Qt::WA_OpaquePaintEvent, shown->testAttribute(Qt::WA_OpaquePaintEvent));
    image->setPixmap(shown->pixmap());
    image->setProperty(kShownBytes, shown->property(kShownBytes));
    image->setProperty(kShownSize, shown->property(kShownSize));
    return true;
}

void paintInBands(QLabel* image)
{
    image->installEventFilter(new BandedPicture(image));
}

void clearPicture(QLabel* image)
{
    image->setAttribute(Qt::WA_OpaquePaintEvent, false);
    image->clear();
    image->setProperty(kShownBytes, QVariant());
    image->setProperty(kShownSize, QVariant());
}

FailureNotice::FailureNotice(QLineEdit* count, const std::array<QLineEdit*, 4>& notice)
    : m_count(count), m_notice(notice)
{
}

void FailureNotice::showCount(qint16 count)
{
    m_count->show();
    m_count->setText(QString::number(count));
}

void FailureNotice::hideCount()
{
    m_count->hide();
}

void FailureNotice::showRetryStop(qint16 retryLimit, const QString& heading, const QString& message)
{
    const bool fault = !message.isEmpty();
    m_notice[0]->setText(fault ? heading : kCommunicationError);
    m_notice[1]->setText(fault ? message : kNoConnection);
    m_notice[2]->setText(kRetryCaption);
    m_notice[1]->setToolTip(fault ? message : QString()); // a folder may be longer than the box
    m_notice[1]->setCursorPosition(0);
    for (QLineEdit* box : m_notice)
        box->show();
    m_notice.back()->setText(QString::number(retryLimit));
    m_count->hide();
}

void FailureNotice::hideAll()
{
    m_count->hide();
    for (QLineEdit* box : m_notice)
        box->hide();
}

} // namespace PollDisplay
