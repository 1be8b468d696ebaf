#include "gui/monitor/frmMain.h"

#include "core/monitor/StationEvents.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Logging.h"
#include "core/settings/SettingsFiles.h"
#include "core/transfer/FtpCommandWait.h"
#include "core/transfer/InetTransfer.h"
#include "gui/control/Form3.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/QuitQuestion.h"
#include "gui/settings/LoadReportMessages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

using namespace ControlLook;

// Picture sizes of Option3(0..5) in twips.
constexpr std::array<std::pair<int, int>, 6> kPictureSizes = {
    {{1200, 900}, {2400, 1800}, {3200, 2400}, {4000, 3000}, {6400, 4800}, {8000, 6000}}};

QLineEdit* textBox(const QString& text, const char* name, bool readOnly = true)
{
    auto* box = named(new QLineEdit(text), name);
    box->setReadOnly(readOnly);
    if (readOnly)
        box->setFocusPolicy(Qt::NoFocus); // displays: the keyboard goes to the controls
    return box;
}

// A label that shows text as it stands, never as rich text (place and time come from sites).
QLabel* plainLabel(const QString& text, const char* name)
{
    auto* label = named(new QLabel(text), name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

frmMain::frmMain(MonitorState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_retries(state, PollProfile::mainWindow())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kStationTitle);
    createControls();
    createTimers();
    Form_Load();
}

// A poll still running goes before the transfer component and wait it works with.
frmMain::~frmMain()
{
    delete m_poller;
}

void frmMain::createControls()
{
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(createPictureArea(), 0, Qt::AlignTop);
    layout->addWidget(createSidePanel(), 0, Qt::AlignTop);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* frmMain::createPictureArea()
{
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);

    Picture1 = named(new QWidget, "Picture1");
    Picture1->setFixedSize(twips(8040), twips(5760));
    setColours(Picture1, rgb(0, 0, 128));
    Image1 = named(new QLabel(Picture1), "Image1");
    Image1->setScaledContents(true);
    Image1->setAccessibleName(QStringLiteral("カメラ画像"));
    PollDisplay::paintInBands(Image1);
    Image1->setGeometry(0, 0, twips(kPictureSizes[4].first), twips(kPictureSizes[4].second));

    Label4 = named(new QLabel(QStringLiteral("アラーム検知しました"), Picture1), "Label4");
    Label4->setGeometry(twips(240), twips(240), twips(3600), twips(480));
    Label4->setAlignment(Qt::AlignCenter);
    setColours(Label4, rgb(255, 192, 192), rgb(192, 0, 0));
    setTypeSizeWhenShown(Label4, 14, true);

    Text7 = textBox(QString(), "Text7");
    Text7->setParent(Picture1);
    Text7->setGeometry(twips(1200), twips(1800), twips(5640), twips(720));
    Text7->setAlignment(Qt::AlignCenter);
    setTypeSizeWhenShown(Text7, 22, true);
    setColours(Text7, rgb(255, 192, 255), rgb(192, 0, 0));
    Text8 = textBox(QString(), "Text8");
    Text8->setParent(Picture1);
    Text8->setGeometry(twips(1200), twips(2580), twips(5640), twips(360));
    Text9 = textBox(QString(), "Text9");
    Text9->setParent(Picture1);
    Text9->setGeometry(twips(1200), twips(2940), twips(2400), twips(360));
    Text10 = textBox(QString(), "Text10");
    Text10->setParent(Picture1);
    Text10->setGeometry(twips(3600), twips(2940), twips(1200), twips(360));
    for (QLineEdit* box : {Text8, Text9, Text10})
        setColours(box, rgb(255, 255, 0), rgb(0, 0, 0));
    Text6 = textBox(QStringLiteral("0"), "Text6");
    Text6->setParent(Picture1);
    Text6->setGeometry(twips(7200), twips(5280), twips(720), twips(360));
    Text6->setAlignment(Qt::AlignCenter);
    Text6->setAccessibleName(QStringLiteral("リトライ回数"));
    setColours(Text6, rgb(0, 0, 128), rgb(255, 0, 0));
    m_failureNotice = PollDisplay::FailureNotice(Text6, {Text7, Text8, Text9, Text10});
    column->addWidget(Picture1);

    auto* info = new QGridLayout;
    Label22 = plainLabel(QStringLiteral("撮影場所="), "Label22");
    Label8 = plainLabel(kNoPlace, "Label8");
    Label1 = plainLabel(QStringLiteral("撮影日時="), "Label1");
    Text4 = textBox(kNoTime, "Text4");
    Text4->setAccessibleName(QStringLiteral("撮影日時="));
    Label22->setBuddy(Label8);
    Label1->setBuddy(Text4);
    Label3 = plainLabel(QStringLiteral("LAN回線"), "Label3");
    Label5 = plainLabel(QStringLiteral("Camera No=1"), "Label5");
    info->addWidget(Label22, 0, 0);
    info->addWidget(Label8, 0, 1);
    info->addWidget(Label3, 0, 2);
    info->addWidget(Label1, 1, 0);
    info->addWidget(Text4, 1, 1);
    info->addWidget(Label5, 1, 2);
    info->setColumnStretch(1, 1);
    column->addLayout(info);
    return area;
}

QWidget* frmMain::createSidePanel()
{
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);

    Label2 = named(new ColourPanel, "Label2"); // a panel behind the status text and the button
    auto* runRow = new QHBoxLayout(Label2);
    Text5 = textBox(QStringLiteral("停止中"), "Text5");
    Text5->setAlignment(Qt::AlignCenter);
    Text5->setAccessibleName(QStringLiteral("稼動状態"));
    Command15 = named(new QPushButton(QStringLiteral("稼動")), "Command15");
    runRow->addWidget(Text5);
    runRow->addWidget(Command15);
    column->addWidget(Label2);
    connect(Command15, &QPushButton::clicked, this, &frmMain::Command15_Click);

    auto* switchFrame = named(new QGroupBox(QStringLiteral("画面切替")), "Frame_Switch");
    auto* switchColumn = new QVBoxLayout(switchFrame);
    auto* switchGroup = new QButtonGroup(this);
    const QStringList switchCaptions{QStringLiteral("マルチ画面"), QStringLiteral("Camera1"),
                                     QStringLiteral("Camera2"), QStringLiteral("Camera3"),
                                     QStringLiteral("Camera4")};
    for (int i = 0; i < 5; ++i) {
        Option2[i] = new QRadioButton(switchCaptions[i]);
        Option2[i]->setObjectName(QStringLiteral("Option2_%1").arg(i));
        switchGroup->addButton(Option2[i], i);
        switchColumn->addWidget(Option2[i]);
        Option2[i]->setChecked(i == 1); // the window's design state, not a selection
        connect(Option2[i], &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                Option2_Click(i);
        });
        if (i > 0)
            Option2[i]->installEventFilter(this);
    }
    column->addWidget(switchFrame);

    auto* sizeFrame = named(new QGroupBox(QStringLiteral("画面サイズ変更")), "Frame_Size");
    auto* sizeGrid = new QGridLayout(sizeFrame);
    auto* sizeGroup = new QButtonGroup(this);
    const QStringList sizeCaptions{"120x90", "240x180", "320x240", "400x300", "640x480", "800x600"};
    for (int i = 0; i < 6; ++i) {
        Option3[i] = new QRadioButton(sizeCaptions[i]);
        Option3[i]->setObjectName(QStringLiteral("Option3_%1").arg(i));
        sizeGroup->addButton(Option3[i], i);
        sizeGrid->addWidget(Option3[i], i / 2, i % 2);
        Option3[i]->setChecked(i == 4);
        connect(Option3[i], &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                Option3_Click(i);
        });
    }
    column->addWidget(sizeFrame);

    Check1 = named(new QCheckBox(QStringLiteral("時分割表示")), "Check1");
    connect(Check1, &QCheckBox::clicked, this, &frmMain::Check1_Click);
    column->addWidget(Check1);
    auto* periodRow = new QHBoxLayout;
    Label6 = plainLabel(QStringLiteral("周期="), "Label6");
    Text1 = textBox(QStringLiteral("1000"), "Text1", false);
    Text1->setMaximumWidth(twips(1200));
    Label6->setBuddy(Text1);
    Text1->setAccessibleName(QStringLiteral("周期= (msec)"));
    Label7 = plainLabel(QStringLiteral("msec"), "Label7");
    Text1->setAutoFillBackground(true); // square like the labels beside it, not rounded
    for (QWidget* w : {static_cast<QWidget*>(Label6), static_cast<QWidget*>(Text1),
                       static_cast<QWidget*>(Label7)})
        periodRow->addWidget(w);
    periodRow->addStretch();
    column->addLayout(periodRow);

    auto* settingsFrame = named(new QGroupBox(QStringLiteral("各種設定")), "Frame_Settings");
    auto* settingsGrid = new QGridLayout(settingsFrame);
    for (int i = 0; i < 4; ++i) {
        Command1[i] = new QPushButton(QStringLiteral("Camera%1").arg(i + 1));
        Command1[i]->setObjectName(QStringLiteral("Command1_%1").arg(i));
        // The caption is the button's name; what it opens is its description.
        Command1[i]->setAccessibleDescription(QStringLiteral("Camera%1 settings").arg(i + 1));
        settingsGrid->addWidget(Command1[i], i / 2, i % 2);
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });
    }
    column->addWidget(settingsFrame);

    Command2 = named(new QPushButton(QStringLiteral("カメラコントロ－ル")), "Command2");
    connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
    column->addWidget(Command2);
    // Below every control of the window's design, in the room the stretch gives: none moves.
    auto* review = named(new QPushButton(QStringLiteral("画像履歴")), "CommandReview");
    connect(review, &QPushButton::clicked, this,
            [this] { emit reviewRequested(m_state.Camera_No); });
    column->addWidget(review);
    column->addStretch();
    return panel;
}

void frmMain::createTimers()
{
    Timer1 = named(new ControlTimer(PollCycle::kDesignIntervalMs, this), "Timer1");
    Timer2 = named(new ControlTimer(kClockTickMs, this), "Timer2");
    Timer3 = named(new ControlTimer(2000, this), "Timer3");
    connect(Timer1, &ControlTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(Timer2, &ControlTimer::timeout, this, &frmMain::Timer2_Timer);
    connect(Timer3, &ControlTimer::timeout, this, &frmMain::Timer3_Timer);
    const PollProfile profile = PollProfile::mainWindow();
    Timer4 = named(new ControlTimer(profile.watchdogMs, this), "Timer4");
    Inet1 = named(new InetTransfer(this), "Inet1");
    m_commandWait = new FtpCommandWait(
        *Inet1, *Timer4,
        {.watchdogMs = profile.watchdogMs, .errorEndsWait = profile.ftpErrorEndsWait}, this);
    createControlOpener();
}

void frmMain::Form_Load()
{
    setCameraButtonsLocked(false);
    Label4->hide();
    m_exitRequested = false;
    m_state.Camera_No = 1;

    m_loadReport = Load_Settings(m_state);

    hideNotices();
    Text5->setText(QStringLiteral("停止中"));
    applyRunningLook(false);
    Timer1->setInterval(m_state.camera(1).Cycle_Time);

    // An initial picture that cannot be read leaves a dark, empty picture area.
    if (!loadPicture(m_state.Image0_Addr))
        PollDisplay::clearPicture(Image1); // m_shownPicture stays empty

    if (MonitorState::isCameraNumber(m_state.Camera_No))
        Option2[m_state.Camera_No]->setChecked(true);
    showCameraNumber();
    if (MonitorState::isCameraNumber(m_state.Camera_No))
        Timer1->setInterval(m_state.camera(m_state.Camera_No).Cycle_Time);
    showConnectionKind();
    showShootingInfo(kNoPlace, kNoTime);
    applyRotationLook(false);
    Timer2->setEnabled(true);
}

void frmMain::reportSettings()
{
    showLoadReport(this, m_loadReport);
}

void frmMain::hideNotices()
{
    m_failureNotice.hideAll();
}

void frmMain::applyRunningLook(bool running)
{
    Label2->setColour(running ? rgb(255, 192, 192) : rgb(128, 128, 128));
    if (running)
        setColours(Text5, rgb(255, 255, 192), rgb(0, 0, 255));
    else
        setColours(Text5, rgb(0, 0, 255), rgb(224, 224, 224));
    Text5->setText(running ? QStringLiteral("稼動中") : QStringLiteral("停止中"));
    Command15->setText(running ? QStringLiteral("停止") : QStringLiteral("稼動"));
}

// The period row is light while the cameras rotate and dark otherwise. The status tick asks
// every second; the row is restyled only when the look changes.
void frmMain::applyRotationLook(bool rotating)
{
    if (m_rotationLook == rotating)
        return;
    m_rotationLook = rotating;
    if (rotating) {
        setColours(Label6, rgb(255, 255, 192));
        setColours(Label7, rgb(255, 255, 192));
        setColours(Text1, rgb(255, 255, 255));
    } else {
        for (QWidget* w : {static_cast<QWidget*>(Label6), static_cast<QWidget*>(Label7),
                           static_cast<QWidget*>(Text1)})
            setColours(w, rgb(64, 64, 64), rgb(255, 255, 255));
    }
}

void frmMain::setCameraButtonsLocked(bool locked)
{
    m_buttonsLocked = locked;
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    // While the rotation runs the camera buttons take no clicks or keys: a click would only
    // start a drag, so the operator cannot change the camera by hand.
    if (m_buttonsLocked) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::showCameraNumber()
{
    Label5->setText(QStringLiteral("Camera No=%1").arg(m_state.Camera_No));
}

void frmMain::showConnectionKind()
{
    const bool valid = MonitorState::isCameraNumber(m_state.Camera_No);
    const bool internet = valid && m_state.camera(m_state.Camera_No).IT_select != 0;
    Label3->setText(internet ? QStringLiteral("インタ－ネット") : QStringLiteral("LAN回線"));
}

void frmMain::showShootingInfo(const QString& place, const QString& time)
{
    Label8->setText(place);
    Text4->setText(time);
    Text4->setCursorPosition(0);
}

void frmMain::showAlarm(bool shown)
{
    Label4->setVisible(shown);
}

bool frmMain::loadPicture(const QString& stationPath)
{
    if (!PollDisplay::loadPicture(Image1, stationPath))
        return false;
    m_shownPicture = stationPath;
    return true;
}

void frmMain::Command15_Click()
{
    hideNotices();
    for (CameraSettings& camera : m_state.Cameras)
        camera.Retry_Count = 0;
    if (m_state.Monitor_Run == 0) {
        StationEvents::monitoringStarted(lcMonitor(), 0);
        startMonitoring();
    } else {
        StationEvents::monitoringStopped(lcMonitor(), 0, StationEvents::Cause::Button);
        stopMonitoring();
    }
}

void frmMain::startMonitoring()
{
    m_state.Monitor_Run = 1;
    applyRunningLook(true);
    Timer1->setEnabled(true);
}

// The station stops: by the operator, for the multi-camera view or at the retry limit.
void frmMain::stopMonitoring()
{
    setCameraButtonsLocked(false);
    m_state.Monitor_Run = 0;
    applyRunningLook(false);
    Timer1->setEnabled(false);
    Timer3->setEnabled(false);
}

void frmMain::selectCamera(int index)
{
    // A camera number from a hand-edited start-up file may name no option at all.
    if (index < 0 || index >= static_cast<int>(Option2.size()) || Option2[index]->isChecked())
        return;
    Option2[index]->setChecked(true);
}

void frmMain::Option2_Click(int index)
{
    if (index >= 1) {
        m_state.Camera_No = static_cast<qint16>(index);
        CameraSettings& camera = m_state.camera(index);
        camera.Retry_Count = 0;
        Timer1->setInterval(camera.Cycle_Time);
        showShootingInfo(camera.Shot_Point, camera.Shot_Time);
        loadPicture(camera.Image_Addr); // a picture that cannot be loaded leaves the previous one
        storePictureSize(camera);
        // Back from the multi-camera view the caption clock and the rotation control run again.
        Timer2->setEnabled(true);
    } else {
        Timer2->setEnabled(false);
        if (m_state.Monitor_Run != 0)
            StationEvents::monitoringStopped(lcMonitor(), 0, StationEvents::Cause::ScreenChange);
        stopMonitoring();
        emit multiScreenRequested();
    }
    showCameraNumber();
    Save_Start_Settings(m_state); // a failure is logged; the selection stands
}

void frmMain::Option3_Click(int index)
{
    const auto [width, height] = kPictureSizes[index];
    Image1->setGeometry(0, 0, twips(width), twips(height));
    // The picture is stretched to the control when loaded, so it is loaded again at the new
    // size rather than stretched a second time.
    if (!m_shownPicture.isEmpty())
        loadPicture(m_shownPicture);
    if (MonitorState::isCameraNumber(m_state.Camera_No))
        storePictureSize(m_state.camera(m_state.Camera_No));
}

// The picture size in twips, as the size options give it (pixels would lose the remainder).
void frmMain::storePictureSize(CameraSettings& camera) const
{
    for (size_t i = 0; i < Option3.size(); ++i) {
        if (Option3[i]->isChecked()) {
            camera.CAM_width = static_cast<qint16>(kPictureSizes[i].first);
            camera.CAM_height = static_cast<qint16>(kPictureSizes[i].second);
        }
    }
}

void frmMain::Check1_Click()
{
    // The camera stays fixed while the control window is open: no control during rotation.
    Command2->setEnabled(!Check1->isChecked());
}

void frmMain::Command1_Click(int index)
{
    m_state.Edit_Camera_No = static_cast<qint16>(index + 1);
    setEnabled(false);
    emit settingsRequested(index + 1);
}

void frmMain::Timer2_Timer()
{
    setWindowTitle(clockCaption(kStationTitle));
    showConnectionKind();

    // The rotation period: the whole number at the start of the text; a text that gives no
    // usable period (empty, not a number, 0, above the timer's limit) keeps the previous one.
    const QString text = trimLeadingSpaces(Text1->text());
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit() && digits < 9)
        ++digits;
    const int period = text.left(digits).toInt();
    if (period > 0 && period <= ControlTimer::kMaxInterval)
        Timer3->setInterval(period);

    if (m_state.Monitor_Run != 1)
        return;
    const bool rotating = Check1->isChecked();
    applyRotationLook(rotating);
    setCameraButtonsLocked(rotating);
    Timer3->setEnabled(rotating);
}

void frmMain::Timer3_Timer()
{
    // A poll in progress finishes with its own camera first.
    if (m_poller) {
        m_rotationDue = true;
        return;
    }
    rotateCamera();
}

void frmMain::rotateCamera()
{
    // The next camera is selected and shown at once, so the camera on screen, Label5 and the
    // camera the poll fetches are always the same one.
    m_state.Camera_No = static_cast<qint16>(
        m_state.Camera_No >= 4 || m_state.Camera_No < 1 ? 1 : m_state.Camera_No + 1);
    selectCamera(m_state.Camera_No);
    showCameraNumber();
}

void frmMain::stopTimers()
{
    // The control window's opener too: it would otherwise show that window as the program ends.
    for (ControlTimer* timer : {Timer1, Timer2, Timer3, Timer4, TimCtrlOpen})
        timer->setEnabled(false);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (m_form3 && m_form3->isVisible()) {
        // The close box or Alt+F4 of this disabled window: the control window gives the site's
        // lock back first, as when the station is asked to end.
        event->ignore();
        emit endRequested();
        return;
    }
    if (!QuitQuestion::allowsClose(this, m_state.Monitor_Run == 1)) {
        event->ignore();
        return;
    }
    if (m_poller) {
        event->ignore();
        m_exitRequested = true;
        return;
    }
    event->accept();
    emit endProgram();
}

void frmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit activated();
    QWidget::changeEvent(event);
}
