#include "gui/multi/Multi.h"

#include "core/monitor/StationEvents.h"
#include "core/platform/ControlTimer.h"
#include "core/platform/Logging.h"
#include "core/transfer/InetTransfer.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/QuitQuestion.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace {

using namespace ControlLook;

const QString kLan = QStringLiteral("LAN回線");
const QString kInternet = QStringLiteral("インタ－ネット");

// Pane origins of cameras 1 to 4 (index N-1); the right column sits 4920 twips further.
constexpr std::array<QPoint, 4> kPaneOrigins = {{{120, 0}, {5040, 0}, {120, 3960}, {5040, 3960}}};
constexpr int kRightColumn = 4920;
constexpr int kRowGap = 60; // twips between neighbouring controls of a pane's row

QLineEdit* textBox(QWidget* parent, const QString& text, const char* name, int camera,
                   const QRect& geometry)
{
    auto* box = indexed(new QLineEdit(text, parent), name, camera);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::NoFocus);
    box->setGeometry(geometry);
    box->setCursorPosition(0); // a text longer than the box shows its beginning
    return box;
}

// Place and time come from the sites: they are always shown as plain text.
QLabel* siteLabel(QWidget* parent, const QString& text, const char* name, int camera,
                  const QRect& geometry)
{
    auto* label = indexed(new QLabel(text, parent), name, camera);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    setColours(label, rgb(0, 0, 0), rgb(255, 255, 128));
    setTypeSize(label, 9, false); // a date and time fit the label's width
    return label;
}

} // namespace

Multi::Multi(MonitorState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_retries(state, PollProfile::multiCamera())
{
    setObjectName(QStringLiteral("Multi"));
    setWindowTitle(kStationTitle);
    setFixedSize(twips(9855 + 120), twips(8295 + 120));
    Timer2 = new ControlTimer(kClockTickMs, this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    connect(Timer2, &ControlTimer::timeout, this, &Multi::Timer2_Timer);
    Timer2->setEnabled(true);
}

void Multi::setVisible(bool visible)
{
    if (visible)
        createControls(); // before the window shows, so they show with it
    QWidget::setVisible(visible);
}

void Multi::createControls()
{
    if (Command4)
        return;
    for (int camera = 1; camera <= 4; ++camera) {
        createPane(camera);
        createPaneRow(camera);
        createTimers(camera);
    }
    Command4 = new QPushButton(QStringLiteral("1画面表示"), this);
    Command4->setObjectName(QStringLiteral("Command4"));
    Command4->setGeometry(twipsRect(8520, 7920, 1335, 375));
    connect(Command4, &QPushButton::clicked, this, &Multi::Command4_Click);
    // Left of "1画面表示", below the panes' rows, where the layout has room.
    auto* review = new QPushButton(QStringLiteral("画像履歴"), this);
    review->setObjectName(QStringLiteral("CommandReview"));
    review->setGeometry(twipsRect(7080, 7920, 1335, 375));
    connect(review, &QPushButton::clicked, this,
            [this] { emit reviewRequested(m_state.Camera_No); });
    Form_Load();
}

// A cycle still running goes before the transfer components and waits it works with.
Multi::~Multi()
{
    for (CameraPoller*& cycle : m_cycles) {
        delete cycle;
        cycle = nullptr;
    }
}

void Multi::createPane(int camera)
{
    const QPoint origin = kPaneOrigins[camera - 1];
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("Picture%1").arg(camera));
    pane->setGeometry(twipsRect(origin.x(), origin.y(), 4800, 3615));
    setColours(pane, rgb(0, 0, 0)); // a pane without a picture stays dark

    Image1[camera] = indexed(new QLabel(pane), "Image1", camera);
    Image1[camera]->setGeometry(twipsRect(0, 0, 4800, 3555));
    Image1[camera]->setScaledContents(true);
    Image1[camera]->setAccessibleName(QStringLiteral("カメラ%1 画像").arg(camera));
    PollDisplay::paintInBands(Image1[camera]);

    Label1[camera] = siteLabel(pane, QStringLiteral("撮影場所"), "Label1", camera,
                               twipsRect(120, 120, 2520, 240));
    Label2[camera] = siteLabel(pane, QStringLiteral("撮影日時"), "Label2", camera,
                               twipsRect(2760, 120, 1980, 240));

    QLabel* alarm =
        indexed(new QLabel(QStringLiteral("アラーム検知しました"), pane), "Label4", camera - 1);
    alarm->setGeometry(twipsRect(0, 360, 2655, 375));
    alarm->setAlignment(Qt::AlignCenter);
    setColours(alarm, rgb(255, 128, 128));
    setTypeSize(alarm, 14.25, false);
    fitToWidthWhenShown(alarm, alarm->text());
    Label4[camera - 1] = alarm;

    // The top panes carry their notice 120 twips higher than the bottom ones.
    const int lift = camera <= 2 ? 120 : 0;
    Text7[camera] =
        textBox(pane, QString(), "Text7", camera, twipsRect(720, 1080 - lift, 3255, 1215));
    Text7[camera]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setColours(Text7[camera], rgb(255, 192, 192), rgb(0, 0, 255));
    setTypeSize(Text7[camera], 14.25, true);
    Text8[camera] =
        textBox(pane, QString(), "Text8", camera, twipsRect(960, 1560 - lift, 2775, 495));
    // The retry line covers the lower half of this box: its text stands at the top.
    Text8[camera]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fitToWidthWhenShown(Text8[camera], PollDisplay::kNoConnection);
    Text9[camera] =
        textBox(pane, QString(), "Text9", camera, twipsRect(1200, 1800 - lift, 1935, 255));
    Text10[camera] =
        textBox(pane, QString(), "Text10", camera, twipsRect(2640, 1800 - lift, 375, 255));
    Text10[camera]->setAccessibleName(PollDisplay::kRetryCaption);
    for (QLineEdit* box : {Text8[camera], Text9[camera], Text10[camera]})
        setColours(box, rgb(255, 255, 128), rgb(0, 0, 0));
}

void Multi::createPaneRow(int camera)
{
    const int shift = camera % 2 == 0 ? kRightColumn : 0;
    const int top = camera <= 2 ? 3600 : 7560;

    Text1[camera] =
        textBox(this, QString(), "Text1", camera, twipsRect(120 + shift, top, 255, 270));
    Text1[camera]->setAccessibleName(QStringLiteral("カメラ%1 稼動ランプ").arg(camera));
    setLamp(camera, false);

    Command1[camera] =
        indexed(new QPushButton(QStringLiteral("Cam%1設定").arg(camera), this), "Command1", camera);
    Command1[camera]->setGeometry(twipsRect(480 + shift, top, 1095, 255));
    connect(Command1[camera], &QPushButton::clicked, this,
            [this, camera] { Command1_Click(camera); });

    // Camera 2's failure count stands a little left of where the column shift would put it.
    const int countLeft = camera == 2 ? 7920 : 3120 + shift;

    Label3[camera] = indexed(new QLabel(kLan, this), "Label3", camera);
    Label3[camera]->setTextFormat(Qt::PlainText);
    // Wider than the 780 twips of the original layout, so that "インタ－ネット" is read whole,
    // but ending short of the failure count, which shows over it otherwise.
    const int labelLeft = 1680 + shift;
    Label3[camera]->setGeometry(
        twipsRect(labelLeft, top + 30, std::min(1380, countLeft - kRowGap - labelLeft), 225));
    Label3[camera]->setAlignment(Qt::AlignCenter);
    setColours(Label3[camera], rgb(255, 255, 192), rgb(0, 0, 0));
    fitToWidth(Label3[camera], kInternet);
    Text2[camera] =
        textBox(this, QStringLiteral("0"), "Text2", camera, twipsRect(countLeft, top, 375, 285));
    Text2[camera]->setAlignment(Qt::AlignCenter);
    Text2[camera]->setAccessibleName(QStringLiteral("カメラ%1 リトライ回数").arg(camera));
    setColours(Text2[camera], rgb(0, 192, 192), rgb(255, 0, 0));
    setTypeSize(Text2[camera], 12, true);
    Text2[camera]->hide();
    m_failureNotice[camera] = PollDisplay::FailureNotice(
        Text2[camera], {Text7[camera], Text8[camera], Text9[camera], Text10[camera]});

    Command2[camera] = indexed(new QPushButton(QStringLiteral("Run"), this), "Command2", camera);
    Command2[camera]->setGeometry(twipsRect(3600 + shift, top, 615, 255));
    connect(Command2[camera], &QPushButton::clicked, this,
            [this, camera] { Command2_Click(camera); });

    Command3[camera] = indexed(new QPushButton(QStringLiteral("Stop"), this), "Command3", camera);
    Command3[camera]->setGeometry(twipsRect(4320 + shift, top, 615, 255));
    connect(Command3[camera], &QPushButton::clicked, this,
            [this, camera] { Command3_Click(camera); });

    for (QPushButton* button : {Command1[camera], Command2[camera], Command3[camera]}) {
        button->setAccessibleDescription(QStringLiteral("Camera %1").arg(camera));
        QFont font = button->font();
        font.setPixelSize(twips(255) - 5);
        button->setFont(font);
    }
}

void Multi::createTimers(int camera)
{
    Timer1[camera] =
        indexed(new ControlTimer(PollCycle::kDesignIntervalMs, this), "Timer1", camera);
    const PollProfile profile = PollProfile::multiCamera();
    Timer4[camera] = indexed(new ControlTimer(profile.watchdogMs, this), "Timer4", camera);
    Inet1[camera] = indexed(new InetTransfer(this), "Inet1", camera);
    connect(Timer1[camera], &ControlTimer::timeout, this, [this, camera] { Timer1_Timer(camera); });
    // Only this camera's component and watchdog end its waits.
    m_commandWait[camera] = new FtpCommandWait(
        *Inet1[camera], *Timer4[camera],
        {.watchdogMs = profile.watchdogMs, .errorEndsWait = profile.ftpErrorEndsWait}, this);
}

void Multi::Form_Load()
{
    for (int camera = 1; camera <= 4; ++camera) {
        m_failureNotice[camera].hideAll();
        Timer1[camera]->setInterval(m_state.camera(camera).Cycle_Time);
        // The captions follow each camera's stored shooting-information switch, also for
        // saves made before the panes were built.
        setShootingInfoVisible(camera, m_state.camera(camera).Point_en == 1);
    }
    // The four panes show the same initial picture at the same size: it is decoded once.
    // When it cannot be read the panes stay dark.
    if (loadPicture(1, m_state.Image0_Addr))
        for (int camera = 2; camera <= 4; ++camera)
            PollDisplay::sharePicture(Image1[1], Image1[camera]);
    for (QLabel* alarm : Label4)
        alarm->hide();
}

void Multi::startClock()
{
    Timer2->setEnabled(true);
}

void Multi::setShootingInfoVisible(int camera, bool visible)
{
    if (!Label1.at(camera))
        return; // the panes take the stored switch when they are built
    Label1.at(camera)->setVisible(visible);
    Label2.at(camera)->setVisible(visible);
}

bool Multi::loadPicture(int camera, const QString& stationPath)
{
    return PollDisplay::loadPicture(Image1[camera], stationPath);
}

void Multi::setLamp(int camera, bool running)
{
    setColours(Text1[camera], running ? rgb(255, 0, 0) : rgb(0, 0, 0));
    Text1[camera]->setAccessibleDescription(running ? QStringLiteral("Running")
                                                    : QStringLiteral("Stopped"));
}

void Multi::Command1_Click(int camera)
{
    m_state.Edit_Camera_No = static_cast<qint16>(camera);
    setEnabled(false);
    emit settingsRequested(camera);
}

void Multi::Command2_Click(int camera)
{
    createControls();
    StationEvents::monitoringStarted(lcMulti(), camera);
    m_failureNotice[camera].hideAll();
    setLamp(camera, true);
    // Every camera's count restarts and every camera's period and connection kind are picked
    // up afresh, whichever camera was set running.
    for (int k = 1; k <= 4; ++k)
        Timer1[k]->setInterval(m_state.camera(k).Cycle_Time);
    for (CameraSettings& settings : m_state.Cameras)
        settings.Retry_Count = 0;
    Timer1[camera]->setEnabled(true);
    for (int k = 1; k <= 4; ++k)
        Label3[k]->setText(m_state.camera(k).IT_select != 0 ? kInternet : kLan);
}

void Multi::Command3_Click(int camera)
{
    // A cycle of this camera in progress finishes, and the camera stays stopped.
    StationEvents::monitoringStopped(lcMulti(), camera, StationEvents::Cause::Button);
    stopCamera(camera);
}

void Multi::stopCamera(int camera)
{
    setLamp(camera, false);
    Timer1[camera]->setEnabled(false);
}

void Multi::Command4_Click()
{
    emit singleScreenRequested();
}

bool Multi::unload()
{
    if (anyCycleRunning())
        return false;
    for (int camera = 1; camera <= 4 && Command4; ++camera) {
        if (Timer1[camera]->isEnabled())
            StationEvents::monitoringStopped(lcMulti(), camera, StationEvents::Cause::ScreenChange);
        Timer1[camera]->setEnabled(false);
        Timer4[camera]->setEnabled(false);
    }
    Timer2->setEnabled(false);
    hide();
    return true;
}

// The program never closes this window to take it away (that is unload), so every close
// request is the operator's: the close box or the window menu.
void Multi::closeEvent(QCloseEvent* event)
{
    const bool running =
        std::any_of(Timer1.begin() + 1, Timer1.end(),
                    [](const ControlTimer* timer) { return timer && timer->isEnabled(); });
    if (!QuitQuestion::allowsClose(this, running)) {
        event->ignore();
        return;
    }
    if (anyCycleRunning()) {
        Close_Requested = true; // the last cycle ends the program when it finishes
        event->ignore();
        return;
    }
    event->accept();
    emit endProgram();
}

void Multi::Timer2_Timer()
{
    setWindowTitle(clockCaption(kStationTitle));
}
