#include "gui/monitor/PollDisplay.h"

#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>

namespace PollDisplay {

bool loadPicture(QLabel* image, const QString& stationPath, const QSize& decodeSize)
{
    QFile file; // a named pipe at the name is no picture, and never a wait
    if (!SafeFile::openForReading(Paths::toHost(stationPath), &file))
        return false;
    QImageReader reader(&file);
    if (decodeSize.isValid())
        reader.setScaledSize(decodeSize);
    QImage picture = reader.read();
    if (picture.isNull())
        return false;
    // Stretched to the control here, once and without smoothing, as a plain stretch of the
    // picture shows it: the control then has nothing left to scale each time it paints a new
    // picture, which would otherwise cost as much as the decoding.
    const QSize shown = image->contentsRect().size();
    if (image->hasScaledContents() && !shown.isEmpty() && picture.size() != shown)
        picture = picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    image->setPixmap(QPixmap::fromImage(std::move(picture)));
    return true;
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

void FailureNotice::showRetryStop(qint16 retryLimit)
{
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
