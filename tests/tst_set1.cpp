/*
 * Drives the camera settings window Set1 through its widgets the way an operator would, and checks
 * what reaches the in-memory MonitorState and the settings files of a temporary station. Each test
 * builds a SettingsStation, which writes the example files, gives camera 3 a distinct value in
 * every field, saves that camera and snapshots all five files. The test then opens the window with
 * open(), types with retype() and presses buttons with click(). Warnings are collected into
 * m_messages by the message-box hook that init() installs and cleanup() drops, so each test can
 * assert how many warnings appeared and what they say. Results are checked against state and also
 * against a fresh load through onDisk().
 */
#include "TestSupport.h"
#include "core/platform/Paths.h"
#include "core/settings/SettingsFiles.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/settings/LoadReportMessages.h"
#include "gui/settings/Set1.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace {

// The camera every test edits unless it passes another number. Snapshot lists hold cam1 to cam4
// first, so camera 3's file sits at index kCamera - 1, which is 2.
constexpr int kCamera = 3;

// Every text box and the field it edits, top to bottom.
const QList<QPair<QString, QString CameraSettings::*>> kBoxes = {
    {"Text16", &CameraSettings::Cam_Com_Addr},     {"Text1", &CameraSettings::CAM_Addr},
    {"Text2", &CameraSettings::CAM_Point},         {"Text15", &CameraSettings::IjyouTutirmtDir},
    {"Text12", &CameraSettings::WEBCAM_Addr},      {"Text13", &CameraSettings::WEBCAM_Point},
    {"Text5", &CameraSettings::SaveFilePass},      {"Text6", &CameraSettings::SaveFileSize},
    {"Text7", &CameraSettings::SaveIjyouFilePath}, {"Text8", &CameraSettings::SaveIjyouFileSize},
    {"Text10", &CameraSettings::IjyouTutiFTPName}, {"Text11", &CameraSettings::IjyouTutiFTPUser},
    {"Text14", &CameraSettings::IjyouTutiFTPPass}, {"Text9", &CameraSettings::IjyouTutirmtDirFTP},
    {"TextURL", &CameraSettings::OpenURLPass},     {"Text3", &CameraSettings::Shot_Point},
};

// Finds the CameraSettings member a box edits with a linear search of kBoxes. A name missing from
// the table, such as Text4 whose field is a qint16, gives a null member pointer, so callers pass
// only names listed in kBoxes.
QString CameraSettings::*fieldOf(const QString& box)
{
    for (const auto& [name, field] : kBoxes)
        if (name == box)
            return field;
    return nullptr;
}

// Builds the station path of camera n's settings file by substituting n for %1, so cameraFile(3)
// names the set.txt inside the cam3 folder.
QString cameraFile(int n)
{
    return QStringLiteral("c:\\zel\\vantix3\\cam%1\\set.txt").arg(n);
}

// A station whose four camera files exist; camera 3 holds a distinct value in every field.
class SettingsStation
{
public:
    // The order of steps matters: the loaded example values are overwritten in memory, camera 3 is
    // saved, and only then are the five files read into filesBefore. The snapshot therefore
    // already holds camera 3's distinct values, and later comparisons see only what the window
    // itself changed.
    SettingsStation()
    {
        Load_Settings(state); // creates the example files
        // A reference, so every assignment below lands in state itself rather than in a copy.
        CameraSettings& c = state.camera(kCamera);
        // Each field gets "v-" followed by its box name; for example the field behind Text11
        // becomes "v-Text11", which later tests compare against after a cancel.
        for (const auto& [name, field] : kBoxes)
            c.*field = QStringLiteral("v-") + name;
        c.IjyouTutiFTPPass = "secret"; // "v-Text14" holds a 4, which no password may
        c.SaveFileSize = "5";          // a size that is no number is warned about
        // Cycle 1500 shows as the text of Text4, IT_select 0 checks the LAN option and Point_en 1
        // checks Check6, which is what openingShowsTheCameraValues expects.
        c.Cycle_Time = 1500;
        c.Retry_limit = 7;
        c.IT_select = 0;
        c.Point_en = 1;
        // The save result is checked, so a station that cannot write its files stops the setup
        // before any snapshot is taken.
        QVERIFY(Save_Camera_Settings(state, kCamera));
        c.Retry_Count = 2; // a run-time value the window must leave alone
        // Snapshot order is cam1 to cam4 at indexes 0 to 3, then the station-wide set.txt at index
        // 4; files() reads in the same order so the two lists compare element by element.
        for (int n = 1; n <= 4; ++n)
            filesBefore << station.readHost(cameraFile(n));
        filesBefore << station.readHost("c:\\zel\\vantix3\\set.txt");
    }

    // Rereads the five files in the order filesBefore uses, so a test can tell exactly which file
    // a save touched.
    QList<QByteArray> files() const
    {
        QList<QByteArray> bytes;
        for (int n = 1; n <= 4; ++n)
            bytes << station.readHost(cameraFile(n));
        bytes << station.readHost("c:\\zel\\vantix3\\set.txt");
        return bytes;
    }

    // Camera 3 as a fresh start would load it.
    CameraSettings onDisk() const
    {
        // A separate MonitorState, so values held only in memory, such as Retry_Count, cannot leak
        // into the comparison.
        MonitorState loaded;
        Load_Settings(loaded);
        return loaded.camera(kCamera);
    }

    TempStation station;
    MonitorState state;
    // The five file contents captured at the end of the constructor, indexed as in files().
    QList<QByteArray> filesBefore;
};

QLineEdit* box(QWidget* window, const QString& name)
{
    return control<QLineEdit>(window, name);
}

// Replaces a box's whole text the way an operator would: select all, delete, then send one key
// event per character, so the window sees real input rather than a setText call.
void retype(QWidget* window, const QString& name, const QString& text)
{
    QLineEdit* edit = box(window, name);
    // With an empty text only the selection and delete run, leaving the box blank, which the
    // "cycle empty" row depends on.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // keyClicks knows ASCII only; an input method hands over the other characters as text.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Presses any button, check box or radio option by object name with a left mouse click at its
// centre.
void click(QWidget* window, const QString& name)
{
    QTest::mouseClick(control<QAbstractButton>(window, name), Qt::LeftButton);
}

// The colour a transport option is painted on.
QColor background(QWidget* window, const QString& name)
{
    // Returns the fill colour only while the option paints its own background; otherwise an
    // invalid QColor, so a colour comparison fails if the window stops filling it.
    auto* option = control<QRadioButton>(window, name);
    return option->autoFillBackground() ? option->palette().color(option->backgroundRole())
                                        : QColor();
}

} // namespace

// Each private slot is one test. QtTest calls init before and cleanup after every slot, including
// each data row, so every test starts with an empty m_messages and a fresh message-box hook.
class tst_set1 : public QObject
{
    Q_OBJECT

    QStringList m_messages;
    std::optional<ScopedMessageBoxes> m_boxes; // this test's answers, from init to cleanup

    // Edit_Camera_No is set before construction because the window takes the camera to edit from
    // the state it is given. The QPointer turns null once the window is destroyed, which lets
    // tests wait for a finished window to go away.
    QPointer<Set1> open(MonitorState& state, int cameraNo = kCamera)
    {
        state.Edit_Camera_No = static_cast<qint16>(cameraNo);
        // Created without a parent; tests that leave the window open delete it themselves at the
        // end.
        QPointer<Set1> window = new Set1(state);
        window->show();
        return window;
    }

    // Opens the window, types into one box and saves.
    QPointer<Set1> saveTyped(SettingsStation& s, const QString& name, const QString& typed)
    {
        QPointer<Set1> window = open(s.state);
        retype(window, name, typed);
        // Command1 is the save button; the returned pointer lets callers wait for the window to
        // close.
        click(window, "Command1");
        return window;
    }

private slots:
    void init()
    {
        m_messages.clear();
        // Every message box the window raises comes here. Questions are ignored, any kind other
        // than Warning fails the test through QCOMPARE, and warning texts are stored for the test
        // to inspect.
        m_boxes.emplace([this](MessageBoxes::Kind kind, const QString&, const QString& text) {
            if (kind == MessageBoxes::Kind::Question)
                return; // a test that answers questions counts them itself
            QCOMPARE(kind, MessageBoxes::Kind::Warning);
            m_messages << text;
        });
    }

    // Ends this test's handler before the next test's init emplaces a new one.
    void cleanup() { m_boxes.reset(); }

    // Checks that the window copies every kBoxes field, the cycle, the Point_en check box and the
    // transport choice from camera 3, paints the checked option (255,128,128) and the other grey,
    // and labels both buttons.
    void openingShowsTheCameraValues()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QCOMPARE(window->windowTitle(), QString("カメラ３の設定"));
        for (const auto& [name, field] : kBoxes)
            QCOMPARE(box(window, name)->text(), s.state.camera(kCamera).*field);
        // Cycle_Time 1500 from the setup appears as plain decimal text.
        QCOMPARE(box(window, "Text4")->text(), QString("1500"));
        QVERIFY(control<QCheckBox>(window, "Check6")->isChecked());
        QVERIFY(control<QRadioButton>(window, "Option1_0")->isChecked());
        QCOMPARE(background(window, "Option1_0"), QColor(255, 128, 128));
        QCOMPARE(background(window, "Option1_1"), QColor(192, 192, 192));
        QCOMPARE(control<QPushButton>(window, "Command1")->text(), QString("設定保存"));
        QCOMPARE(control<QPushButton>(window, "Command2")->text(), QString("キャンセル"));
        delete window;
    }

    void captionHasFullWidthDigit_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1") << 1 << "カメラ１の設定";
        QTest::newRow("4") << 4 << "カメラ４の設定";
    }
    // The title carries the camera number as a full-width digit for both ends of the range, and
    // the boxes are filled from that camera rather than camera 3.
    void captionHasFullWidthDigit()
    {
        QFETCH(int, camera);
        QFETCH(QString, caption);
        SettingsStation s;
        QPointer<Set1> window = open(s.state, camera);
        QCOMPARE(window->windowTitle(), caption);
        // Cameras 1 and 4 still hold the example values written by Load_Settings, so the box is
        // compared with whatever state holds, not with a v- value.
        QCOMPARE(box(window, "Text16")->text(), s.state.camera(camera).Cam_Com_Addr);
        delete window;
    }

    void controlsAreNamedForTheOperator()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QCOMPARE(control<QGroupBox>(window, "Frame3")->title(),
                 QString("LAN（イントラネット）設定"));
        QCOMPARE(control<QGroupBox>(window, "Frame1")->title(),
                 QString("ＦＴＰ（インターネット）設定"));
        QCOMPARE(control<QGroupBox>(window, "Frame5")->title(), QString("撮影条件"));
        QCOMPARE(control<QGroupBox>(window, "Frame4")->title(), QString("LAN/FTP選択"));
        QCOMPARE(control<QRadioButton>(window, "Option1_0")->text(),
                 QString("LAN（イントラネット)"));
        QCOMPARE(control<QRadioButton>(window, "Option1_1")->text(),
                 QString("FTP（インタ－ネット)"));
        QCOMPARE(control<QCheckBox>(window, "Check6")->text(), QString("撮影情報のダウンロード"));

        const QMap<QString, QString> expected{
            {"Text1", "ダウンロ－ドファイル（画像）"},
            {"Text2", "ダウンロ－ドファイル（撮影情報 point.txt）"},
            {"Text12", "ダウンロ－ドファイル（画像）"},
            {"Text13", "ダウンロ－ドファイル（撮影情報 point.txt）"},
            {"Text6", "保存ファイル最大容量"},
            {"Text8", "Farlink異常発生時画像ファイル保存ディレクトリ (MByte)"},
            {"Text14", "パスワード"},
            {"Text4", "撮影周期="},
        };
        // Maps each box to every label that names it as buddy; one box can have several, such as a
        // caption and a unit label.
        QMultiMap<QWidget*, QString> labelsOf;
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->buddy())
                labelsOf.insert(label->buddy(), label->text());
        // Text4 is added by hand because kBoxes lists only text fields and the cycle is a number.
        QStringList names{"Text4"};
        for (const auto& entry : kBoxes)
            names << entry.first;
        for (const QString& name : names) {
            QLineEdit* edit = box(window, name);
            const QStringList labels = labelsOf.values(edit);
            // Every box needs at least one buddy label; the box name is printed on failure.
            QVERIFY2(!labels.isEmpty(), qPrintable(name));
            // Boxes in expected have an accessible name that differs from a single label, for
            // example a caption joined with its unit; each other box must have exactly one label
            // whose text is its accessible name.
            if (expected.contains(name)) {
                QCOMPARE(edit->accessibleName(), expected[name]);
            } else {
                QCOMPARE(labels.size(), 1);
                QCOMPARE(edit->accessibleName(), labels[0]);
            }
        }
        // Unit labels are buddies as well, so the unit is tied to its box and not just placed
        // beside it.
        QVERIFY(labelsOf.values(box(window, "Text6")).contains("MByte"));
        QVERIFY(labelsOf.values(box(window, "Text8")).contains("MByte"));
        QVERIFY(labelsOf.values(box(window, "Text4")).contains("msec"));
        // The four download boxes say beside them what each one is.
        for (const char* name : {"Text1", "Text12"})
            QVERIFY(labelsOf.values(box(window, name)).contains("（画像）"));
        for (const char* name : {"Text2", "Text13"})
            QVERIFY(labelsOf.values(box(window, name)).contains("（撮影情報 point.txt）"));
        delete window;
    }

    // Checks that Tab visits every text box, then the check box, the cycle, both options and both
    // buttons, in the order the window lays them out.
    void tabOrderRunsTopToBottom()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QStringList order;
        QWidget* first = box(window, "Text16");
        // Walks nextInFocusChain from Text16 and keeps only widgets that accept Tab focus. The
        // walk stops when the chain comes back to Text16, with a cap of 40 names in case it never
        // does.
        for (QWidget* w = first; order.size() < 40; w = w->nextInFocusChain()) {
            if (w->focusPolicy() & Qt::TabFocus)
                order << w->objectName();
            if (w->nextInFocusChain() == first)
                break;
        }
        QCOMPARE(order,
                 QStringList({"Text16",    "Text1",     "Text2",    "Text15",  "Text12", "Text13",
                              "Text5",     "Text6",     "Text7",    "Text8",   "Text10", "Text11",
                              "Text14",    "Text9",     "TextURL",  "Check6",  "Text3",  "Text4",
                              "Option1_0", "Option1_1", "Command1", "Command2"}));
        delete window;
    }

    void passwordIsMasked()
    {
        SettingsStation s;
        // Sets the same password the setup stored, so the test does not rely on the constructor
        // for its value.
        s.state.camera(kCamera).IjyouTutiFTPPass = "secret";
        QPointer<Set1> window = open(s.state);
        QLineEdit* password = box(window, "Text14");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QString("secret"));
        // Six mask characters for the six letters; text() still returns the stored password
        // unchanged.
        QCOMPARE(password->displayText(), QString("******"));
        delete window;
    }

    // Checks that a save reports success, closes the window and rewrites only camera 3's file with
    // both the typed text and the typed cycle.
    void savingWritesThatCameraOnly()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        // Set1::finished carries one bool, true after a save and false after a cancel.
        QSignalSpy finished(window.data(), &Set1::finished);
        retype(window, "Text11", "operator");
        retype(window, "Text4", "2000");
        click(window, "Command1");

        QVERIFY(m_messages.isEmpty());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // The window is destroyed after finishing; QTRY_VERIFY processes events until the guarded
        // pointer is null.
        QTRY_VERIFY(window.isNull());
        const QList<QByteArray> files = s.files();
        // Indexes 0, 1 and 3 are cameras 1, 2 and 4 and index 4 is the station-wide file; only
        // index 2, camera 3's file, may differ.
        for (int i : {0, 1, 3, 4})
            QCOMPARE(files[i], s.filesBefore[i]);
        QVERIFY(files[2] != s.filesBefore[2]);

        // Retry_Count 2 set after the setup save must survive in memory, and Retry_limit 7 must
        // stay as stored.
        CameraSettings expected = s.state.camera(kCamera);
        QCOMPARE(expected.IjyouTutiFTPUser, QString("operator"));
        QCOMPARE(expected.Cycle_Time, qint16(2000));
        QCOMPARE(expected.Retry_Count, qint16(2));
        QCOMPARE(expected.Retry_limit, qint16(7));
        // A fresh load brings back Retry_Count 0 and an empty Shot_Point, so both are aligned
        // before the whole struct is compared with the loaded camera.
        expected.Retry_Count = 0;
        expected.Shot_Point.clear();
        QCOMPARE(s.onDisk(), expected);
    }

    // The command folder row keeps its trailing space while losing the leading one; every other
    // box loses spaces at both ends, and a box holding only blanks is stored empty.
    void savedTextsAreTrimmed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("command folder keeps trailing") << "Text16"
                                                       << " \\\\zel1\\live3 "
                                                       << "\\\\zel1\\live3 ";
        QTest::newRow("LAN picture") << "Text1"
                                     << "  \\\\cam1\\live3\\live1.jpg  "
                                     << "\\\\cam1\\live3\\live1.jpg";
        QTest::newRow("password") << "Text14"
                                  << " pass word "
                                  << "pass word";
        QTest::newRow("URL") << "TextURL"
                             << " http://site/ "
                             << "http://site/";
        QTest::newRow("size") << "Text6"
                              << " 12 "
                              << "12";
        QTest::newRow("empty stays empty") << "Text9"
                                           << "   "
                                           << "";
    }
    void savedTextsAreTrimmed()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        SettingsStation s;
        saveTyped(s, name, typed);
        QVERIFY(m_messages.isEmpty());
        // The trimmed value must match both in memory and after a reload.
        QCOMPARE(s.state.camera(kCamera).*fieldOf(name), stored);
        QCOMPARE(s.onDisk().*fieldOf(name), stored);
    }

    // Rows pin down how the cycle text becomes a qint16: halves round to the even neighbour, so
    // 1.5 and 2.5 both give 2 and -2.5 gives -2, 999.6 gives 1000, and full-width digits read as
    // their plain values.
    void cycleTextIsConverted_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("cycle");
        QTest::newRow("plain") << "1500" << 1500;
        QTest::newRow("spaces around") << "  1500 " << 1500;
        QTest::newRow("half rounds to even, up") << "1.5" << 2;
        QTest::newRow("half rounds to even, down") << "2.5" << 2;
        QTest::newRow("negative half") << "-2.5" << -2;
        QTest::newRow("fraction") << "999.6" << 1000;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("largest") << "32767" << 32767;
        QTest::newRow("smallest") << "-32768" << -32768;
        QTest::newRow("full-width digits") << "１５００" << 1500;
    }
    void cycleTextIsConverted()
    {
        QFETCH(QString, typed);
        QFETCH(int, cycle);
        SettingsStation s;
        saveTyped(s, "Text4", typed);
        // Any warning fails the row, and the warning texts are printed to show why.
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
        QCOMPARE(s.state.camera(kCamera).Cycle_Time, qint16(cycle));
        QCOMPARE(s.onDisk().Cycle_Time, qint16(cycle));
    }

    // Each row is input that must block the save with one warning naming the box. For example
    // 32767.5 rounds to the even 32768, one above the qint16 maximum, so it is refused just like
    // 40000.
    void unsavableInputIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("named");
        QTest::newRow("cycle not a number") << "Text4"
                                            << "abc"
                                            << "撮影周期=";
        QTest::newRow("cycle too large") << "Text4"
                                         << "40000"
                                         << "撮影周期=";
        QTest::newRow("cycle rounds out of range") << "Text4"
                                                   << "32767.5"
                                                   << "撮影周期=";
        QTest::newRow("cycle empty") << "Text4"
                                     << ""
                                     << "撮影周期=";
        QTest::newRow("cycle not finite") << "Text4"
                                          << "nan"
                                          << "撮影周期=";
        QTest::newRow("quote in a path") << "Text2"
                                         << "a\"b"
                                         << "ダウンロ－ドファイル（撮影情報 point.txt）";
        QTest::newRow("quote in the URL") << "TextURL"
                                          << "http://\"x\""
                                          << "ＵＲＬ";
        QTest::newRow("password with 4") << "Text14"
                                         << "pa4ss"
                                         << "パスワード";
        QTest::newRow("pasted line break") << "Text1"
                                           << "\\\\cam3\\live3\\live3.jpg\n"
                                           << "ダウンロ－ドファイル（画像）";
        QTest::newRow("no Shift-JIS form")
            << "Text9" << QStringLiteral("cam😀") << "リモートディレクトリ";
    }
    void unsavableInputIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, named);
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        // Copied after opening, so the check below also proves that opening the window alone
        // leaves state unchanged.
        const MonitorState before = s.state;
        QSignalSpy finished(window.data(), &Set1::finished);
        QSignalSpy captions(window.data(), &Set1::captionVisibilityChanged);
        retype(window, "Text11", "changed too"); // a valid change must not slip through
        retype(window, name, typed);
        if (box(window, name)->text() != typed)
            box(window, name)->setText(typed); // a paste keeps what typing cannot enter
        click(window, "Command1");

        // Exactly one warning, however many problems the typed text has, and it names the box's
        // caption.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(named), qPrintable(m_messages[0]));
        // In the interface's language, and the cycle as the operator uses it.
        QVERIFY2(m_messages[0].contains(QStringLiteral("ください")), qPrintable(m_messages[0]));
        QVERIFY(!m_messages[0].contains("-32768"));
        // Neither memory nor any file may change, the window stays open, and no finished signal is
        // sent.
        QVERIFY(s.state == before);
        QCOMPARE(s.files(), s.filesBefore);
        QVERIFY(!window.isNull() && window->isVisible());
        QCOMPARE(finished.count(), 0);
        // No caption signal either: the check box only takes effect on a successful save.
        QCOMPARE(captions.count(), 0);
        delete window;
    }

    // Checks that a failed file write warns with the file name, keeps state and the window as they
    // were, and that the same window can save once writing works again.
    void failedWriteKeepsStateAndWindow()
    {
        SettingsStation s;
        // Removing camera 3's folder makes writing its set.txt fail.
        QVERIFY(QDir(s.station.host("c:\\zel\\vantix3\\cam3")).removeRecursively());
        QPointer<Set1> window = open(s.state);
        const MonitorState before = s.state;
        QSignalSpy finished(window.data(), &Set1::finished);
        retype(window, "Text11", "operator");
        click(window, "Command1");

        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains("set.txt"), qPrintable(m_messages[0]));
        QVERIFY(m_messages[0].contains(QStringLiteral("保存できませんでした")));
        QVERIFY(s.state == before);
        QVERIFY(!window.isNull() && window->isVisible());
        QCOMPARE(finished.count(), 0);

        // Once the folder is back, the same window saves.
        QVERIFY(QDir().mkpath(s.station.host("c:\\zel\\vantix3\\cam3")));
        // The window still holds the typed operator text from before, so this save writes it.
        click(window, "Command1");
        QCOMPARE(finished.count(), 1);
        QCOMPARE(s.onDisk().IjyouTutiFTPUser, QString("operator"));
    }

    // Columns are the stored Point_en, whether Check6 is clicked, and whether captions show after
    // the save; a stored 2 opens unchecked and is saved as 0.
    void shootingInformationBoxSetsCaptions_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("visible");
        QTest::newRow("unchecked hides") << 1 << true << false;
        QTest::newRow("checked shows") << 0 << true << true;
        QTest::newRow("kept checked") << 1 << false << true;
        QTest::newRow("other value shows unchecked") << 2 << false << false;
    }
    void shootingInformationBoxSetsCaptions()
    {
        QFETCH(int, stored);
        QFETCH(bool, toggle);
        QFETCH(bool, visible);
        SettingsStation s;
        s.state.camera(kCamera).Point_en = static_cast<qint16>(stored);
        QPointer<Set1> window = open(s.state);
        QSignalSpy captions(window.data(), &Set1::captionVisibilityChanged);
        if (toggle)
            click(window, "Check6");
        click(window, "Command1");
        // Exactly one captionVisibilityChanged per save, carrying the camera number and the new
        // visibility.
        QCOMPARE(captions.count(), 1);
        QCOMPARE(captions.at(0).at(0).toInt(), kCamera);
        QCOMPARE(captions.at(0).at(1).toBool(), visible);
        // Point_en is normalised to 1 for shown and 0 for hidden, in memory and on disk alike.
        QCOMPARE(s.state.camera(kCamera).Point_en, qint16(visible ? 1 : 0));
        QCOMPARE(s.onDisk().Point_en, qint16(visible ? 1 : 0));
    }

    // The transport option is the window's until the save: a cancel leaves the station as it
    // was, memory and disk alike.
    void transportChoiceWaitsForTheSave_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("cancel") << false;
        QTest::newRow("save") << true;
    }
    void transportChoiceWaitsForTheSave()
    {
        QFETCH(bool, save);
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QSignalSpy finished(window.data(), &Set1::finished);
        click(window, "Option1_1");
        // Clicking the FTP option repaints both options at once but leaves IT_select at 0 until
        // the save.
        QCOMPARE(s.state.camera(kCamera).IT_select, qint16(0));
        QCOMPARE(background(window, "Option1_1"), QColor(255, 128, 128));
        QCOMPARE(background(window, "Option1_0"), QColor(192, 192, 192));
        // Dark text on the light colours, also under a dark palette (white text).
        for (const char* option : {"Option1_0", "Option1_1"})
            QCOMPARE(control<QRadioButton>(window, option)->palette().color(QPalette::WindowText),
                     QColor(0, 0, 0));
        retype(window, "Text11", "typed");
        click(window, save ? "Command1" : "Command2");

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), save);
        QTRY_VERIFY(window.isNull());
        // IT_select 1 stands for the FTP option Option1_1 and 0 for LAN, as the colour checks
        // above show.
        const qint16 transport = save ? 1 : 0;
        QCOMPARE(s.state.camera(kCamera).IT_select, transport);
        QCOMPARE(s.onDisk().IT_select, transport);
        QCOMPARE(s.state.camera(kCamera).IjyouTutiFTPUser,
                 save ? QString("typed") : QString("v-Text11"));
        // On cancel the files must match the snapshot byte for byte.
        if (!save)
            QCOMPARE(s.files(), s.filesBefore);
    }

    // A stored transport above 1 shows as FTP; it becomes 1 with the save, not before.
    void storedTransportAboveOneBecomesFtp()
    {
        SettingsStation s;
        s.state.camera(kCamera).IT_select = 2;
        QPointer<Set1> window = open(s.state);
        QVERIFY(control<QRadioButton>(window, "Option1_1")->isChecked());
        QCOMPARE(background(window, "Option1_1"), QColor(255, 128, 128));
        // Only opening must not normalise the stored 2; the save writes 1 to memory and disk.
        QCOMPARE(s.state.camera(kCamera).IT_select, qint16(2));
        click(window, "Command1");
        QTRY_VERIFY(window.isNull());
        QCOMPARE(s.state.camera(kCamera).IT_select, qint16(1));
        QCOMPARE(s.onDisk().IT_select, qint16(1));
    }

    void leavingWithoutTheButtonsCancels_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("window frame") << false;
        QTest::newRow("Escape") << true;
    }
    // Both closing the frame and pressing Escape must act as a cancel: one finished(false), the
    // typed text discarded and nothing written.
    void leavingWithoutTheButtonsCancels()
    {
        QFETCH(bool, escape);
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        const MonitorState before = s.state;
        // Waits until the window is active so the close and the Escape key reach it as they would
        // for an operator.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QSignalSpy finished(window.data(), &Set1::finished);
        retype(window, "Text11", "discarded");
        if (escape)
            QTest::keyClick(box(window, "Text11"), Qt::Key_Escape);
        else
            window->close();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QTRY_VERIFY(window.isNull());
        QVERIFY(s.state == before);
        QCOMPARE(s.files(), s.filesBefore);
    }

    // A bad cycle on line 6 leaves lines 7 to 21 as the file holds them, so correcting the
    // cycle in the window writes the camera's real values back.
    void badCycleLineKeepsTheRestThroughASave()
    {
        SettingsStation s;
        // Camera 3's snapshot split into lines; index 5 is the sixth line, the cycle line.
        QList<QByteArray> lines = s.filesBefore[kCamera - 1].split('\n');
        // Keeps the text up to and including the first comma, replaces the value with 1000.4x and
        // keeps the carriage return of the CRLF ending, so only the value differs from the
        // original.
        lines[5] = lines[5].left(lines[5].indexOf(',') + 1) + "1000.4x\r";
        s.station.writeHost(cameraFile(kCamera), lines.join('\n'));
        MonitorState state;
        // Loading must report exactly one problem, for the bad cycle line.
        QCOMPARE(Load_Settings(state).problems.size(), 1);
        QPointer<Set1> window = open(state);
        QCOMPARE(box(window, "Text10")->text(), QString("v-Text10")); // not the example host
        retype(window, "Text4", "1500");
        click(window, "Command1");
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
        // Retyping 1500, the value the snapshot held, must reproduce the original file exactly,
        // proving the other lines were kept as read.
        QCOMPARE(s.station.readHost(cameraFile(kCamera)), s.filesBefore[kCamera - 1]);
    }

    // A size that is no number is stored as typed, after the operator has read what it means
    // for each view.
    void sizeThatIsNoNumberIsWarnedAboutAndSaved_data()
    {
        // A unit suffix and an empty box draw the warning; full-width digits and a fraction count
        // as numbers and do not.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("warned");
        QTest::newRow("unit typed") << "5MB" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("full-width digits") << QStringLiteral("１０") << false;
        QTest::newRow("fraction") << "2.5" << false;
    }
    void sizeThatIsNoNumberIsWarnedAboutAndSaved()
    {
        QFETCH(QString, typed);
        QFETCH(bool, warned);
        SettingsStation s;
        QPointer<Set1> window = saveTyped(s, "Text6", typed);
        // The warning must explain its effect on the multi-screen view, an unlimited size and no
        // monitoring, and the window still saves.
        QCOMPARE(m_messages.size(), warned ? 1 : 0);
        if (warned) {
            QVERIFY(m_messages[0].contains(QStringLiteral("マルチ画面")));
            QVERIFY(m_messages[0].contains(QStringLiteral("上限なし")));
            QVERIFY(m_messages[0].contains(QStringLiteral("監視しません")));
        }
        QTRY_VERIFY(window.isNull());
        // The size text is stored exactly as typed, including empty.
        QCOMPARE(s.onDisk().SaveFileSize, typed);
    }

    // A station folder that is not there is offered for creation when the camera is saved;
    // the settings are saved whatever the answer, and a folder that cannot be made is said.
    void missingFolderIsOfferedForCreation_data()
    {
        // Columns give the box, the folder typed, the answer given, whether a question is expected
        // and whether the folder must exist afterwards.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("created");
        QTest::newRow("archive folder, yes") << "Text5"
                                             << "c:\\new\\arc1" << true << true << true;
        QTest::newRow("archive folder, no") << "Text5"
                                            << "c:\\new\\arc1" << false << true << false;
        QTest::newRow("abnormality folder, yes") << "Text7"
                                                 << "d:\\alarm\\cam1" << true << true << true;
        QTest::newRow("a share is never made") << "Text5"
                                               << "\\\\nas\\arc" << true << false << false;
        QTest::newRow("below a file: cannot be made")
            << "Text5"
            << "c:\\blocker\\arc1" << true << true << false;
    }
    void missingFolderIsOfferedForCreation()
    {
        QFETCH(QString, box);
        QFETCH(QString, folder);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(bool, created);
        SettingsStation s;
        // A file at this path makes any folder below it impossible to create, for the "cannot be
        // made" row.
        s.station.writeHost(QStringLiteral("c:\\blocker"), "a file, not a folder");
        for (const char* other : {"v-Text5", "v-Text7"}) // the box not typed into has its folder
            QVERIFY(QDir().mkpath(Paths::toHost(QString::fromLatin1(other))));
        // Answers every question with the row's yes or no and records each question's text in
        // asked.
        const ScopedAnswers answers(yes);
        QPointer<Set1> window = saveTyped(s, box, folder);
        QCOMPARE(answers.asked.size(), asked ? 1 : 0);
        // Paths::toHost maps the station path onto the temporary host; the question must show both
        // forms.
        const QString host = Paths::toHost(folder);
        if (asked) {
            QVERIFY2(answers.asked[0].contains(folder), qPrintable(answers.asked[0]));
            QVERIFY2(answers.asked[0].contains(host), qPrintable(answers.asked[0]));
        }
        QCOMPARE(QFileInfo(host).isDir(), created);
        // A warning is expected only when the operator agreed and the folder still could not be
        // made.
        const bool failed = asked && yes && !created;
        QCOMPARE(m_messages.size(), failed ? 1 : 0);
        if (failed)
            QVERIFY2(m_messages[0].contains(QStringLiteral("作成できませんでした")) &&
                         m_messages[0].contains(folder),
                     qPrintable(m_messages[0]));
        QTRY_VERIFY(window.isNull());
        const CameraSettings saved = s.onDisk();
        // The typed folder is saved in every row, whatever the answer and whether the folder was
        // made.
        QCOMPARE(box == "Text5" ? saved.SaveFilePass : saved.SaveIjyouFilePath, folder);
    }

    // An empty box never shows a value the station might be taken to hold.
    void placeholdersAreMarkedAsExamples()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QCOMPARE(box(window, "Text6")->placeholderText(), QStringLiteral("例：5"));
        // The password box has no example text at all.
        QCOMPARE(box(window, "Text14")->placeholderText(), QString());
        QStringList names{"Text4"};
        for (const auto& entry : kBoxes)
            names << entry.first;
        for (const QString& name : names) {
            const QString hint = box(window, name)->placeholderText();
            // Any placeholder must begin with the example marker, so it cannot be read as a stored
            // value.
            QVERIFY2(hint.isEmpty() || hint.startsWith(QStringLiteral("例：")), qPrintable(name));
        }
        delete window;
    }

    // A camera number outside 1 to 4 opens a window that can only be cancelled.
    void cameraNumberOutsideTheRange_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("0") << 0;
        QTest::newRow("5") << 5;
        QTest::newRow("-1") << -1;
    }
    void cameraNumberOutsideTheRange()
    {
        QFETCH(int, number);
        SettingsStation s;
        QPointer<Set1> window = open(s.state, number);
        // Copied after opening, so the window must leave state alone from construction on.
        const MonitorState before = s.state;
        QSignalSpy finished(window.data(), &Set1::finished);
        QVERIFY(!control<QPushButton>(window, "Command1")->isEnabled());
        // Checking the FTP option directly must still not reach state, since nothing can be saved.
        control<QRadioButton>(window, "Option1_1")->setChecked(true);
        control<QPushButton>(window, "Command1")->click(); // disabled: nothing happens
        QVERIFY(s.state == before);
        // Cancel still works and reports false, and no file changes.
        click(window, "Command2");
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(s.files(), s.filesBefore);
    }

    // The start-up report names each file and line, in the interface's language.
    void loadReportNamesEachLine()
    {
        // Three problems of different kinds across two files; each must appear with its file and
        // line number.
        LoadReport report;
        report.problems << SettingsProblem{"/st/cam2/set.txt", 6, SettingsProblem::Kind::NotNumber,
                                           "fast", "r"}
                        << SettingsProblem{"/st/cam2/set.txt", 16, SettingsProblem::Kind::NotText,
                                           QString(), "r"}
                        << SettingsProblem{"/st/cam4/set.txt", 11, SettingsProblem::Kind::EndsEarly,
                                           QString(), "r"};
        // With no parent window, the report still goes through the message-box hook as one
        // warning.
        showLoadReport(nullptr, report);
        QCOMPARE(m_messages.size(), 1);
        const QString& text = m_messages[0];
        for (const QString& part :
             {QStringLiteral("/st/cam2/set.txt：6 行目の「fast」"),
              QStringLiteral("/st/cam2/set.txt：16 行目"),
              QStringLiteral("/st/cam4/set.txt：11 行目"), QStringLiteral("読み込めませんでした")})
            QVERIFY2(text.contains(part), qPrintable(part));
    }

    // Enter saves, as in every settings dialog, wherever the focus is but on the cancel button,
    // which Enter presses instead.
    void enterSaves_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Return in a box") << "Text11" << int(Qt::Key_Return) << true;
        QTest::newRow("keypad Enter in a box") << "Text11" << int(Qt::Key_Enter) << true;
        QTest::newRow("Return on the check box") << "Check6" << int(Qt::Key_Return) << true;
        QTest::newRow("Return on the cancel button") << "Command2" << int(Qt::Key_Return) << false;
    }
    void enterSaves()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, saved);
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Command1 must be the default button, which is how Enter in a box or on the check box
        // reaches it.
        QVERIFY(control<QPushButton>(window, "Command1")->isDefault());
        QSignalSpy finished(window.data(), &Set1::finished);
        retype(window, "Text11", "typed");
        // The focus is moved by name, so the key goes to the widget under test.
        QWidget* focused = window->findChild<QWidget*>(focus);
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key(key));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), saved);
        QTRY_VERIFY(window.isNull());
        // On disk the operator field is the typed text after a save, or the setup value after
        // cancel.
        QCOMPARE(s.onDisk().IjyouTutiFTPUser, saved ? QString("typed") : QString("v-Text11"));
    }

    // At 200 % scaling the window is larger than a laptop's screen: it is made to fit, the
    // frames scroll, and the buttons stay in view.
    void theWindowFitsTheScreen()
    {
        SettingsStation s;
        QPointer<Set1> window = open(s.state);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // availableGeometry leaves out areas such as task bars; the whole window must fit inside
        // it.
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY(window->width() <= screen.width() && window->height() <= screen.height());
        auto* frames = window->findChild<QScrollArea*>("Set1Frames");
        QVERIFY(frames);
        // Both buttons must sit outside the Set1Frames scroll area and inside the window's
        // rectangle, so scrolling the frames never hides them.
        for (const char* name : {"Command1", "Command2"}) {
            auto* button = control<QPushButton>(window, name);
            QVERIFY(!frames->isAncestorOf(button));
            QVERIFY(window->rect().contains(
                QRect(button->mapTo(window.data(), QPoint()), button->size())));
        }
        delete window;
    }
};

// QTEST_MAIN creates the application object and runs every private slot of tst_set1, with init and
// cleanup around each.
QTEST_MAIN(tst_set1)
#include "tst_set1.moc"
