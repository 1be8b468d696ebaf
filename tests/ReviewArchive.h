#pragma once

#include "TestSupport.h"
#include "core/review/ArchiveIndex.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QString>
#include <sys/stat.h>

// An archive of camera 1 around one midnight, as the station leaves it: a picture a second
// from 2026-12-12 23:50:00 to 2026-12-13 00:10:00, except an outage from 00:02:00 to
// 00:04:59 (no pictures) and a picture that cannot be decoded at 00:05:00; alarm pictures
// from 23:55:00 to 23:56:59 in the abnormality folder; beside them names that are no picture
// of the camera (camera 2's, the marker, a link and a named pipe at picture names).
struct ReviewArchive
{
    static PictureStamp at(int day, int hour, int minute, int second)
    {
        return PictureStamps::fromDateTime(
            QDateTime(QDate(2026, 12, day), QTime(hour, minute, second)));
    }
    static PictureStamp first() { return at(12, 23, 50, 0); }
    static PictureStamp last() { return at(13, 0, 10, 0); }
    static PictureStamp gapFrom() { return at(13, 0, 2, 0); }
    static PictureStamp gapTo() { return at(13, 0, 5, 0); } // the first picture after it
    static PictureStamp corrupt() { return at(13, 0, 5, 0); }
    static PictureStamp alarmFrom() { return at(12, 23, 55, 0); }
    static PictureStamp alarmTo() { return at(12, 23, 57, 0); } // one cycle after the last
    static int pictures() { return int(last() - first()) + 1 - int(gapTo() - gapFrom()); }

    ReviewArchive(const QString& archiveFolder, const QString& alarmFolder,
                  const QSize& size = QSize(160, 120))
    {
        QDir().mkpath(archiveFolder);
        QDir().mkpath(alarmFolder);
        const QByteArray picture = makeJpeg(size.width(), size.height(), Qt::darkCyan);
        for (PictureStamp s = first(); s <= last(); ++s) {
            if (s >= gapFrom() && s < gapTo())
                continue;
            write(archiveFolder, PictureStamps::name(1, s),
                  s == corrupt() ? QByteArray("\xFF\xD8\xFF this is no picture") : picture);
            if (s >= alarmFrom() && s < alarmTo())
                write(alarmFolder, PictureStamps::name(1, s), picture);
        }
        write(archiveFolder, PictureStamps::name(2, first()), picture);
        write(archiveFolder, QStringLiteral("IjyouFile.txt"), "alarm");
        QFile::link(archiveFolder + QLatin1Char('/') + PictureStamps::name(1, first()),
                    archiveFolder + QLatin1Char('/') + PictureStamps::name(1, at(13, 1, 0, 0)));
        const QByteArray fifo = QFile::encodeName(archiveFolder + QLatin1Char('/') +
                                                  PictureStamps::name(1, at(13, 2, 0, 0)));
        ::mkfifo(fifo.constData(), 0600);
    }

    static void write(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
};
