// Decoding camera pictures for a picture control: JPEGs through the JPEG library straight to the
// control's size, anything else through Qt's readers, and what is no picture refused.

#include "TestSupport.h"
#include "gui/monitor/PictureDecode.h"
#include "gui/monitor/PollDisplay.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QTest>

namespace {

// Four quadrants: red, green, blue, white.
QImage quadrants(const QSize& size, QImage::Format format = QImage::Format_RGB32)
{
    // Painting is always done in RGB32 and only the result is converted, so a greyscale source
    // holds the grey levels of the same four colours.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Halves are rounded down, so on an odd side the right or lower quadrants take the extra
    // pixel: 641 wide gives 320 red and 321 green columns.
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    painter.end();
    return image.convertToFormat(format);
}

// Encodes into memory at quality 95 so that colours stay within near()'s tolerance; the
// progressive flag matters only for JPEG.
QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Feeds the bytes to the decoder through a read-only buffer, as a file would; an empty shown size
// asks for the picture's own size.
QImage decode(const QByteArray& bytes, const QSize& shown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return PictureDecode::forDisplay(&buffer, shown);
}

bool near(const QColor& a, const QColor& b)
{
    // Each channel may differ by less than 40 either way, which leaves room for JPEG loss and the
    // blending that scaling causes.
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
           qAbs(a.blue() - b.blue()) < 40;
}

// A JPEG whose header claims another size (its frame's height and width fields).
QByteArray claimingSize(QByteArray jpeg, int width, int height)
{
    // This finds the first baseline frame marker; it cannot be at 0, because the JPEG start marker
    // sits there.
    const qsizetype frame = jpeg.indexOf(QByteArrayLiteral("\xFF\xC0"));
    Q_ASSERT(frame > 0);
    // After the two marker bytes come a two-byte length and a one-byte precision, so the
    // big-endian height starts 5 bytes in and the width 7 bytes in.
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

} // namespace

class tst_PictureDecode : public QObject
{
    Q_OBJECT

private slots:
    // A picture control shows a site's unchanged picture without decoding it again; new bytes
    // or a new size are decoded.
    void anUnchangedPictureIsNotDecodedAgain()
    {
        TempStation station;
        const QString path = QStringLiteral("c:\\shown.jpg");
        station.writeHost(path, encoded(quadrants(QSize(64, 48)), "JPEG"));
        QLabel image;
        // The label stretches its pixmap to its own size, so the decoder is asked for 80 by 60
        // from a 64 by 48 picture.
        image.setScaledContents(true);
        image.resize(80, 60);
        QVERIFY(PollDisplay::loadPicture(&image, path));
        // A pixmap's cache key changes whenever a new pixmap is set, so an equal key means the
        // second load decoded nothing.
        const qint64 first = image.pixmap().cacheKey();
        QVERIFY(PollDisplay::loadPicture(&image, path));
        QCOMPARE(image.pixmap().cacheKey(), first);

        // Resizing the control alone must be enough to force a decode at the new size.
        image.resize(160, 120);
        QVERIFY(PollDisplay::loadPicture(&image, path));
        QCOMPARE(image.pixmap().size(), QSize(160, 120));
        const qint64 resized = image.pixmap().cacheKey();
        QVERIFY(resized != first);

        // The path is the same but the bytes are new, so the change in content must be noticed.
        station.writeHost(path, encoded(quadrants(QSize(32, 24)), "JPEG"));
        QVERIFY(PollDisplay::loadPicture(&image, path));
        QVERIFY(image.pixmap().cacheKey() != resized);
        // Emptied, the control decodes the same bytes again.
        const qint64 changed = image.pixmap().cacheKey();
        // Clearing drops whatever the control remembers of the last load.
        PollDisplay::clearPicture(&image);
        QVERIFY(PollDisplay::loadPicture(&image, path));
        QVERIFY(image.pixmap().cacheKey() != changed);
    }

    void showsAtTheControlsSize_data()
    {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("expected");
        const QImage camera = quadrants({640, 480});
        const QByteArray jpeg = encoded(camera, "JPEG");
        // The main case: a 640 by 480 camera picture reduced to 426 by 320, a ratio that is not a
        // whole fraction.
        QTest::newRow("reduced to the main window's picture")
            << camera << jpeg << QSize(426, 320) << QSize(426, 320);
        // 160 by 120 is exactly a quarter of each side.
        QTest::newRow("reduced by a library step exactly")
            << camera << jpeg << QSize(160, 120) << QSize(160, 120);
        QTest::newRow("reduced below a library step")
            << camera << jpeg << QSize(100, 70) << QSize(100, 70);
        QTest::newRow("stretched up") << camera << jpeg << QSize(800, 600) << QSize(800, 600);
        // An invalid QSize means there is no target, so the picture keeps its own 640 by 480.
        QTest::newRow("own size when none is given")
            << camera << jpeg << QSize() << QSize(640, 480);
        const QImage odd = quadrants({641, 479});
        // Odd sides on both the source and the target check that rounding neither loses nor shifts
        // any part.
        QTest::newRow("odd sizes")
            << odd << encoded(odd, "JPEG") << QSize(301, 199) << QSize(301, 199);
        QTest::newRow("progressive JPEG")
            << camera << encoded(camera, "JPEG", true) << QSize(426, 320) << QSize(426, 320);
        const QImage grey = quadrants({640, 480}, QImage::Format_Grayscale8);
        // Decoded greyscale must still come out opaque, with quadrant greys that match the
        // source's.
        QTest::newRow("greyscale JPEG")
            << grey << encoded(grey, "JPEG") << QSize(426, 320) << QSize(426, 320);
        // A PNG is not a JPEG, so this row goes through the other reader and must give the same
        // result.
        QTest::newRow("PNG through Qt's reader")
            << camera << encoded(camera, "PNG") << QSize(426, 320) << QSize(426, 320);
    }

    // Each quadrant's middle and the two far corners show the source's colour there: nothing
    // is cut off, shifted or mixed up.
    void showsAtTheControlsSize()
    {
        QFETCH(QImage, source);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(QSize, expected);
        const QImage picture = decode(bytes, shown);
        QCOMPARE(picture.size(), expected);
        // The result never carries an alpha channel, whatever the source format.
        QVERIFY(!picture.hasAlphaChannel());
        // Spots are fractions of width and height, so the same place is found in the source and
        // the result; 0.999 of 426 is column 425, the last one, which checks that the far edge is
        // not cut off.
        const QList<QPointF> spots{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75},
                                   {0.75, 0.75}, {0.0, 0.0},   {0.999, 0.999}};
        for (const QPointF& spot : spots) {
            const QColor shownColour = picture.pixelColor(int(spot.x() * picture.width()),
                                                          int(spot.y() * picture.height()));
            const QColor sourceColour =
                source.pixelColor(int(spot.x() * source.width()), int(spot.y() * source.height()));
            QVERIFY2(near(shownColour, sourceColour),
                     qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                                    .arg(spot.x())
                                    .arg(spot.y())
                                    .arg(shownColour.name(), sourceColour.name())));
        }
    }

    // A picture painted in bands under captions shows the very pixels QLabel paints, whether
    // the bands paint it (it fills its control) or QLabel does (any other case).
    void paintedInBandsAsQLabelPaintsIt_data()
    {
        QTest::addColumn<QSize>("control");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("filling a multi-camera pane") << QSize(320, 237) << QSize(320, 237) << true;
        QTest::newRow("filling the main window's area")
            << QSize(536, 385) << QSize(536, 385) << true;
        QTest::newRow("fewer rows than a band") << QSize(200, 9) << QSize(200, 9) << true;
        QTest::newRow("stretched by QLabel") << QSize(320, 237) << QSize(160, 100) << true;
        QTest::newRow("disabled control") << QSize(320, 237) << QSize(320, 237) << false;
    }

    void paintedInBandsAsQLabelPaintsIt()
    {
        QFETCH(QSize, control);
        QFETCH(QSize, picture);
        QFETCH(bool, enabled);
        const QImage shown = quadrants(picture);
        // Builds a fresh pane on each call, so the plain paint and the banded paint share no
        // widgets and differ only in who paints the picture.
        const auto paint = [&](bool banded) {
            QWidget pane;
            pane.resize(control);
            QLabel image(&pane);
            image.setGeometry(QRect(QPoint(), control));
            image.setScaledContents(true);
            image.setPixmap(QPixmap::fromImage(shown));
            image.setEnabled(enabled);
            if (banded)
                PollDisplay::paintInBands(&image);
            // Captions over the picture cut its rows into pieces.
            for (const QRect& place : {QRect(8, 2, 60, 30), QRect(90, 4, 50, 200)}) {
                // Labels that fill their background hide the picture under them, so the bands must
                // paint around them; the second caption is taller than some controls and is
                // clipped.
                auto* caption = new QLabel(QStringLiteral("撮影場所"), &pane);
                caption->setGeometry(place);
                caption->setAutoFillBackground(true);
            }
            // The grab renders the whole pane, captions included, into an image that can be
            // compared pixel for pixel.
            return pane.grab().toImage();
        };
        const QImage expected = paint(false);
        // Comparing the images checks every pixel, so banding may not change a single one.
        QCOMPARE(paint(true), expected);
    }

    void pictureCutShortShowsWhatArrived()
    {
        const QByteArray jpeg = encoded(quadrants({640, 480}), "JPEG");
        // Keeping the first three fifths of the file leaves the top rows of the picture, where the
        // red quadrant lies.
        const QImage picture = decode(jpeg.left(jpeg.size() * 3 / 5), {426, 320});
        QCOMPARE(picture.size(), QSize(426, 320));
        // 426/4 and 320/4 give 106 and 80, the middle of the top-left quadrant; the result still
        // has the full size that was asked for.
        QVERIFY(near(picture.pixelColor(426 / 4, 320 / 4), Qt::red));
    }

    void noPictureIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        const QByteArray jpeg = encoded(quadrants({64, 48}), "JPEG");
        QTest::newRow("empty") << QByteArray() << QSize(426, 320);
        QTest::newRow("text") << QByteArray("no picture here\n") << QSize(426, 320);
        QTest::newRow("JPEG start, then garbage")
            << QByteArray("\xFF\xD8\xFF\xE0garbage garbage garbage") << QSize(426, 320);
        // Everything before the start-of-scan marker: a complete header with no picture data after
        // it.
        QTest::newRow("header only") << jpeg.left(jpeg.indexOf("\xFF\xDA")) << QSize(426, 320);
        // A small file claiming a huge picture is refused before any decoding, shown small or
        // at its own size.
        QTest::newRow("huge claim, shown small")
            << claimingSize(jpeg, 60000, 60000) << QSize(426, 320);
        // With no size asked for, the result would be the claimed 60000 by 60000, and it must be
        // refused too.
        QTest::newRow("huge claim, own size") << claimingSize(jpeg, 60000, 60000) << QSize();
    }

    void noPictureIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        // A refusal shows as a null image.
        QVERIFY(decode(bytes, shown).isNull());
    }
};

// This uses the full QTEST_MAIN, not the appless form, because QLabel, QPixmap and widget grabbing
// need a GUI application.
QTEST_MAIN(tst_PictureDecode)
#include "tst_picturedecode.moc"
