#include "gui/platform/StationStyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace {

// A group box as the station's windows have them, drawn into a picture.
QImage drawnBox(const QString& title, bool checkable, const QSize& size, QStyle* style = nullptr)
{
    QGroupBox box(title);
    if (style)
        box.setStyle(style);
    box.setCheckable(checkable);
    auto* column = new QVBoxLayout(&box);
    column->addWidget(new QLabel(QStringLiteral("Camera1")));
    box.resize(size);
    return box.grab().toImage();
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

bool imagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

// The style the station's windows are drawn in: the desktop's, its group-box frames unchanged.
class tst_stationstyle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive))
            QSKIP("the frames are drawn by Qt's own style unless it is Fusion");
        StationStyle::install();
    }

    void framesLoadNoImagePluginAndStartNoThread()
    {
        QVERIFY(!imagePluginLoaded());
        const int threads = threadCount();
        QVERIFY(!drawnBox(QStringLiteral("画面切替"), false, {200, 400}).isNull());
        QVERIFY(!drawnBox(QString(), false, {400, 150}).isNull());
        QVERIFY(!imagePluginLoaded());
        QCOMPARE(threadCount(), threads);
    }

    void framesLookAsFusionDrawsThem_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<QSize>("size");
        QTest::newRow("titled") << QStringLiteral("画面サイズ変更") << false << QSize(230, 100);
        QTest::newRow("no title") << QString() << false << QSize(240, 150);
        QTest::newRow("checkable, no title") << QString() << true << QSize(120, 60);
        QTest::newRow("tall and narrow") << QStringLiteral("各種設定") << false << QSize(100, 400);
    }

    void framesLookAsFusionDrawsThem()
    {
        QFETCH(QString, title);
        QFETCH(bool, checkable);
        QFETCH(QSize, size);
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
        const QImage station = drawnBox(title, checkable, size);
        QCOMPARE(station.size(), size);
        QCOMPARE(station, drawnBox(title, checkable, size, fusion.get()));
    }
};

QTEST_MAIN(tst_stationstyle)
#include "tst_stationstyle.moc"
