#include "TestSupport.h"
#include "core/settings/SettingsFiles.h"
#include "gui/monitor/frmMain.h"
#include "gui/multi/Multi.h"
#include "gui/platform/StationFont.h"
#include "gui/settings/Set1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

namespace {

// Every caption a window shows, with the font it is drawn in.
QList<QPair<QString, QFont>> captionsOf(const QWidget* window)
{
    QList<QPair<QString, QFont>> captions;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(control))
            text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(control))
            text = button->text();
        else if (const auto* frame = qobject_cast<const QGroupBox*>(control))
            text = frame->title();
        else if (const auto* box = qobject_cast<const QLineEdit*>(control))
            text = box->text();
        if (!text.isEmpty())
            captions.append({text, control->font()});
    }
    return captions;
}

} // namespace

// The station's type: every caption of its windows drawn from one font that holds both its
// Latin and its Japanese glyphs.
class tst_stationfont : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (StationFont::japaneseFamily().isEmpty())
            QSKIP("no font with Japanese glyphs installed (fonts-ipafont-gothic)");
        StationFont::choose();
    }

    void chosenFamilyHoldsLatinAndJapanese()
    {
        const QString family = StationFont::japaneseFamily();
        QCOMPARE(QFontInfo(QApplication::font()).family(), family);
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
        QVERIFY(systems.contains(QFontDatabase::Latin));
        QVERIFY(systems.contains(QFontDatabase::Japanese));
    }

    void everyCaptionIsInTheOneFont_data()
    {
        QTest::addColumn<QString>("window");
        for (const char* window : {"frmMain", "Multi", "Set1"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }

    void everyCaptionIsInTheOneFont()
    {
        QFETCH(QString, window);
        TempStation root;
        MonitorState state;
        Load_Settings(state);
        state.Edit_Camera_No = 1;
        std::unique_ptr<QWidget> shown;
        if (window == QLatin1String("frmMain"))
            shown = std::make_unique<frmMain>(state);
        else if (window == QLatin1String("Multi"))
            shown = std::make_unique<Multi>(state);
        else
            shown = std::make_unique<Set1>(state);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        const QString family = StationFont::japaneseFamily();
        const QList<QPair<QString, QFont>> captions = captionsOf(shown.get());
        QVERIFY(captions.size() > 10);
        bool japanese = false;
        for (const auto& [text, font] : captions) {
            QCOMPARE(QFontInfo(font).family(), family);
            QCOMPARE(font.hintingPreference(), QFont::PreferNoHinting);
            const QFontMetrics metrics(font);
            for (const char32_t character : text.toUcs4()) {
                QVERIFY2(metrics.inFontUcs4(character),
                         qPrintable(QStringLiteral("U+%1 of \"%2\" is not in %3")
                                        .arg(uint(character), 4, 16, QLatin1Char('0'))
                                        .arg(text, family)));
                japanese = japanese || character >= 0x3000;
            }
        }
        QVERIFY(japanese); // the windows' Japanese captions were among those checked
    }
};

QTEST_MAIN(tst_stationfont)
#include "tst_stationfont.moc"
