/*
 * Drives one pan/tilt/zoom camera from a single window. The lists choose model, address and speed,
 * and the scroll bars, arrow buttons, exposure box and power switch each act the same way: they
 * put a command code into the shared MonitorState, hand it to CommandExchange, and in the reply
 * either keep the new control value or put back the last one. Each such control has a busy flag
 * and a last value; the flag swallows the handler's own corrections and, through the event filter,
 * refuses input while its command runs. Form_Ready false lets code move controls without sending.
 * Closing gives the command lock back through Command_Release, and the station's end shortens time
 * limits, abandons a running cycle and resumes through cycleEnded until closed() is emitted.
 */
#include "gui/control/Form3.h"

#include "core/control/CommandCodes.h"
#include "core/control/CommandExchange.h"
#include "core/control/CommandTransfer.h"
#include "core/control/ModEVI.h"
#include "core/platform/Logging.h"
#include "core/platform/Timeouts.h"
#include "core/settings/MonitorState.h"
#include "gui/control/OnOffSwitch.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

using ControlLook::named;

// releaseAttempt calls Command_Release up to this many times; when the last attempt also fails,
// the window closes anyway with a warning.
constexpr int kReleaseAttempts = 3;
// The station's end gives the lock back within this, whatever the site does; a service
// manager waits 45 s before it kills the station.
constexpr int kEndDeadlineMs = 15000;
// The time limit put on every transfer once the station's end is requested; finishClose sets the
// limit back to 0.
constexpr int kEndTransferMs = 4000;
using ControlLook::twips;

const QString kCaption = QStringLiteral("VANTIX　ver3.11　カメラコントロ－ル");
// Also the Close button's first caption; setCloseCaption may replace it while a command waits.
const QString kClose = QStringLiteral("閉じる");
// The status line's accessible description; showStatus appends the reason to it after ": ".
const QString kStatusRole = QStringLiteral("通信Status");

// A label whose text changed tells assistive technology, which reads its name.
void announce(QWidget* label)
{
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// Pan and tilt counters as the operator reads them: "+4", "-3", and "±0" for the centre.
QString signedCount(int n)
{
    // For example, 4 gives "+4", while -3 goes through QString::number and already carries its
    // minus sign, giving "-3".
    if (n > 0)
        return QStringLiteral("+%1").arg(n);
    if (n < 0)
        return QString::number(n);
    return QStringLiteral("±0");
}

QLabel* plainLabel(const QString& text, const char* name = nullptr)
{
    auto* label = new QLabel(text);
    // Plain text, so a status or caption is never read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A filled triangle pointing the way the button moves the camera.
QIcon arrowIcon(Qt::ArrowType direction)
{
    // The points below sit in a 16×16 pixmap, e.g. the up arrow has its tip at (8,3) and its base
    // on y=13; the default branch draws the right-pointing arrow.
    constexpr int kSize = 16;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The button-text colour is painted into the pixmap when the icon is made, so the icon keeps
    // that colour.
    painter.setBrush(QApplication::palette().color(QPalette::ButtonText));
    QPolygonF triangle;
    switch (direction) {
    case Qt::UpArrow:
        triangle << QPointF(8, 3) << QPointF(14, 13) << QPointF(2, 13);
        break;
    case Qt::DownArrow:
        triangle << QPointF(2, 3) << QPointF(14, 3) << QPointF(8, 13);
        break;
    case Qt::LeftArrow:
        triangle << QPointF(3, 8) << QPointF(13, 2) << QPointF(13, 14);
        break;
    default:
        triangle << QPointF(3, 2) << QPointF(13, 8) << QPointF(3, 14);
        break;
    }
    painter.drawPolygon(triangle);
    return QIcon(pixmap);
}

// Buttons press on Enter when focused, as on Space.
QPushButton* button(const QString& caption, const char* name)
{
    auto* pushButton = named(new QPushButton(caption), name);
    pushButton->setAutoDefault(true);
    return pushButton;
}

QPushButton* arrowButton(Qt::ArrowType direction, const char* name, const QString& spoken)
{
    // The arrow buttons have no caption, so the spoken name and the tooltip say what each does.
    QPushButton* pushButton = button(QString(), name);
    pushButton->setIcon(arrowIcon(direction));
    pushButton->setAccessibleName(spoken);
    pushButton->setToolTip(spoken);
    pushButton->setFixedSize(twips(420), twips(420));
    return pushButton;
}

QScrollBar* scrollBar(Qt::Orientation orientation, const char* name, Mod_EVI::Range range,
                      const QString& spoken)
{
    auto* bar = named(new QScrollBar(orientation), name);
    // The starting range from Mod_EVI; EVI_Setup is given the bars again whenever the model list
    // changes.
    bar->setRange(range.minimum, range.maximum);
    // A click in the trough moves the thumb by one, the same as an arrow button.
    bar->setPageStep(1);
    // A drag sends its command when the thumb is let go; meanwhile only the label follows.
    bar->setTracking(false);
    // The arrow keys move the thumb their way: left and up lower the value, as on screen.
    bar->setInvertedControls(orientation == Qt::Vertical);
    // The bar must be able to hold the focus, since the event filter keeps the focus on a busy
    // bar.
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setAccessibleName(spoken);
    return bar;
}

QComboBox* list(const QStringList& items, const char* name)
{
    auto* combo = named(new QComboBox, name);
    combo->addItems(items);
    combo->setCurrentIndex(-1); // the window's loading makes the first choice
    return combo;
}

QStringList numbers(Mod_EVI::Range range)
{
    QStringList items;
    // Both ends are included, e.g. a range of 1 to 3 gives "1", "2", "3".
    for (int n = range.minimum; n <= range.maximum; ++n)
        items << QString::number(n);
    return items;
}

} // namespace

Form3::Form3(MonitorState& state, ImageCapture capture, QWidget* parent)
    : QWidget(parent, Qt::Window), m_state(state), m_capture(std::move(capture)),
      m_exchange(new CommandExchange(state, *this, this))
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(kCaption);
    createControls();
    // Form_Load runs before the cycle signals and the event filters are connected; its list
    // selections reach the list handlers while Form_Ready is false, so nothing is sent to the
    // camera.
    Form_Load();
    // Between a cycle's start and end the lists are locked.
    connect(m_exchange, &CommandExchange::cycleStarted, this, [this] { setListsEnabled(false); });
    connect(m_exchange, &CommandExchange::cycleEnded, this, [this] { setListsEnabled(true); });
    // Connected after setListsEnabled(true), so the lists are enabled again before a pending end
    // is taken up.
    connect(m_exchange, &CommandExchange::cycleEnded, this, &Form3::resumeEnd);
    // The five controls that carry their own busy flag, the same set that ownCommandRunning
    // checks.
    for (QWidget* sender :
         std::initializer_list<QWidget*>{VScroll1, HScroll2, HScroll1, Check1, OnOffSw})
        sender->installEventFilter(this);
    m_endDeadline.setSingleShot(true);
    // The station's end gives up on a site that does not let the lock go in time.
    connect(&m_endDeadline, &QTimer::timeout, this, [this] { finishClose(false); });
}

Form3::~Form3() = default;

// ---- building ----------------------------------------------------------------------------

void Form3::createControls()
{
    auto* column = new QVBoxLayout(this);
    column->addWidget(createSelectionArea());
    auto* middle = new QHBoxLayout;
    middle->addWidget(createPanTiltArea());
    auto* right = new QVBoxLayout;
    right->addWidget(createZoomArea());
    right->addWidget(createExposureArea());
    middle->addLayout(right);
    column->addLayout(middle);
    column->addWidget(createButtonRow());
    // The status line starts out showing its role text as its text.
    LblStatus = plainLabel(QStringLiteral("通信Status"), "LblStatus");
    LblStatus->setFrameShape(QFrame::Panel);
    LblStatus->setFrameShadow(QFrame::Sunken);
    // What a screen reader speaks is the status itself; what the line is, its description.
    LblStatus->setAccessibleDescription(kStatusRole);
    column->addWidget(LblStatus);
    // The window takes the size of its layout's size hint, and the operator cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* Form3::createSelectionArea()
{
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each list starts with no selection; Form_Load picks the first choices.
    Combo1 = list(Mod_EVI::modelNames(), "Combo1");
    Combo4 = list(numbers(Mod_EVI::kAddress), "Combo4");
    Combo3 = list(numbers(Mod_EVI::kSpeed), "Combo3");
    const std::pair<QString, QComboBox*> rows[] = {{QStringLiteral("カメラ機種選択"), Combo1},
                                                   {QStringLiteral("カメラアドレス"), Combo4},
                                                   {QStringLiteral("パン/チルト移動速度"), Combo3}};
    int row = 0;
    for (const auto& [caption, combo] : rows) {
        QLabel* label = plainLabel(caption);
        label->setBuddy(combo);
        combo->setAccessibleName(caption);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row++, 1);
    }
    // currentIndexChanged also fires for selections made by code, which is why Form_Load and the
    // handlers check Form_Ready.
    connect(Combo1, &QComboBox::currentIndexChanged, this, &Form3::Combo1_Click);
    connect(Combo4, &QComboBox::currentIndexChanged, this, &Form3::Combo4_Click);
    connect(Combo3, &QComboBox::currentIndexChanged, this, &Form3::Combo3_Click);
    return area;
}

QWidget* Form3::createPanTiltArea()
{
    auto* frame = named(new QGroupBox(QStringLiteral("パン/チルト")), "Frame_PanTilt");
    auto* grid = new QGridLayout(frame);
    Command7 = arrowButton(Qt::UpArrow, "Command7", QStringLiteral("チルト 上へ"));
    VScroll1 = scrollBar(Qt::Vertical, "VScroll1", Mod_EVI::kTilt, QStringLiteral("チルト"));
    VScroll1->setMinimumHeight(twips(2400));
    Command8 = arrowButton(Qt::DownArrow, "Command8", QStringLiteral("チルト 下へ"));
    Label10 = plainLabel(QStringLiteral("±0"), "Label10");
    Command6 = arrowButton(Qt::LeftArrow, "Command6", QStringLiteral("パン 左へ"));
    HScroll2 = scrollBar(Qt::Horizontal, "HScroll2", Mod_EVI::kPan, QStringLiteral("パン"));
    HScroll2->setMinimumWidth(twips(2400));
    Command5 = arrowButton(Qt::RightArrow, "Command5", QStringLiteral("パン 右へ"));
    Label9 = plainLabel(QStringLiteral("±0"), "Label9");

    // Tilt runs vertically in column 2, pan runs across row 3 under it, and each bar's position
    // label sits next to it.
    grid->addWidget(Command7, 0, 2, Qt::AlignHCenter);
    grid->addWidget(VScroll1, 1, 2, Qt::AlignHCenter);
    grid->addWidget(Command8, 2, 2, Qt::AlignHCenter);
    grid->addWidget(Label10, 1, 3);
    grid->addWidget(Command6, 3, 0);
    grid->addWidget(HScroll2, 3, 1, 1, 3);
    grid->addWidget(Command5, 3, 4);
    grid->addWidget(Label9, 4, 2, Qt::AlignHCenter);

    // Tilt_Busy and Last_Tilt are passed as member references, which stay valid as long as the
    // window does.
    connectBar(VScroll1, &Form3::VScroll1_Change, Command7, Command8, Tilt_Busy, Last_Tilt);
    connectBar(HScroll2, &Form3::HScroll2_Change, Command6, Command5, Pan_Busy, Last_Pan);
    return frame;
}

void Form3::connectBar(QScrollBar* bar, void (Form3::*changed)(), QPushButton* lower,
                       QPushButton* higher, const bool& busy, qint16& last)
{
    // With tracking off, valueChanged fires when the thumb is let go, on a step, or on a setValue;
    // each of these goes to the bar's handler and so sends a command.
    connect(bar, &QScrollBar::valueChanged, this, changed);
    connect(bar, &QScrollBar::sliderMoved, this,
            [this, bar](int position) { showBarLabel(bar, position); });
    connect(lower, &QPushButton::clicked, this,
            [this, bar, &busy, &last] { stepBar(bar, busy, last, -1); });
    connect(higher, &QPushButton::clicked, this,
            [this, bar, &busy, &last] { stepBar(bar, busy, last, +1); });
}

QWidget* Form3::createZoomArea()
{
    auto* frame = named(new QGroupBox, "Frame_Zoom");
    auto* grid = new QGridLayout(frame);
    Command10 = arrowButton(Qt::LeftArrow, "Command10", QStringLiteral("ズーム ワイドへ"));
    HScroll1 = scrollBar(Qt::Horizontal, "HScroll1", Mod_EVI::kZoom, QStringLiteral("ZOOM"));
    HScroll1->setMinimumWidth(twips(2000));
    Command9 = arrowButton(Qt::RightArrow, "Command9", QStringLiteral("ズーム テレへ"));
    // The zoom position label starts at "0", as the bar does.
    Label16 = plainLabel(QStringLiteral("0"), "Label16");
    grid->addWidget(plainLabel(QStringLiteral("WIDE")), 0, 0);
    grid->addWidget(plainLabel(QStringLiteral("ZOOM")), 0, 2, Qt::AlignHCenter);
    grid->addWidget(plainLabel(QStringLiteral("TELE")), 0, 4, Qt::AlignRight);
    grid->addWidget(Command10, 1, 0);
    grid->addWidget(HScroll1, 1, 1, 1, 3);
    grid->addWidget(Command9, 1, 4);
    grid->addWidget(Label16, 2, 2, Qt::AlignHCenter);

    connectBar(HScroll1, &Form3::HScroll1_Change, Command10, Command9, Zoom_Busy, Last_Zoom);
    return frame;
}

QWidget* Form3::createExposureArea()
{
    auto* frame = named(new QGroupBox, "Frame_Exposure");
    auto* grid = new QGridLayout(frame);
    // The box starts checked, so automatic exposure is on before the camera is asked; "&AE" gives
    // it an Alt mnemonic.
    Check1 = named(new QCheckBox(QStringLiteral("&AE")), "Check1");
    Check1->setChecked(true);
    Command11 = arrowButton(Qt::LeftArrow, "Command11", QStringLiteral("暗く"));
    Command12 = arrowButton(Qt::RightArrow, "Command12", QStringLiteral("明るく"));
    BrightBar = named(new QProgressBar, "BrightBar");
    // Fourteen steps, so the middle used for automatic exposure is (14 − 0) / 2 = 7.
    BrightBar->setRange(0, 14);
    BrightBar->setTextVisible(false);
    BrightBar->setAccessibleName(QStringLiteral("明るさ"));
    QLabel* brightness = plainLabel(QStringLiteral("明るさ"));
    brightness->setBuddy(BrightBar);
    auto* power = plainLabel(QStringLiteral("電源"));
    OnOffSw = named(new OnOffSwitch, "OnOffSw");
    // The switch starts in the off state; Power_Show keeps this text and the accessible name in
    // step with it afterwards.
    OnOffSw->setText(QStringLiteral("OFF"));
    OnOffSw->setAccessibleName(QStringLiteral("電源 OFF"));
    power->setBuddy(OnOffSw);

    grid->addWidget(Check1, 0, 0);
    grid->addWidget(brightness, 0, 1, 1, 3, Qt::AlignHCenter);
    grid->addWidget(plainLabel(QStringLiteral("暗")), 1, 0, Qt::AlignRight);
    grid->addWidget(Command11, 1, 1);
    grid->addWidget(BrightBar, 1, 2);
    grid->addWidget(Command12, 1, 3);
    grid->addWidget(plainLabel(QStringLiteral("明")), 1, 4);
    grid->addWidget(power, 2, 0);
    grid->addWidget(OnOffSw, 2, 1, 1, 2, Qt::AlignLeft);

    // toggled also fires when code calls setChecked; Check1_Click then returns at once while
    // AE_Busy is set.
    connect(Check1, &QCheckBox::toggled, this, &Form3::Check1_Click);
    connect(OnOffSw, &OnOffSwitch::toggled, this, &Form3::OnOffSw_Change);
    connect(Command11, &QPushButton::clicked, this, &Form3::Command11_Click);
    connect(Command12, &QPushButton::clicked, this, &Form3::Command12_Click);
    return frame;
}

QWidget* Form3::createButtonRow()
{
    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    Command1 = button(QStringLiteral("&HOME"), "Command1");
    CmdReset = button(QStringLiteral("リセット"), "CmdReset");
    CmdCamInfo = button(QStringLiteral("状態取得"), "CmdCamInfo");
    CmdImage = button(QStringLiteral("画像取込"), "CmdImage");
    Command2 = button(kClose, "Command2");
    for (QPushButton* each : {Command1, CmdReset, CmdCamInfo, CmdImage, Command2})
        buttons->addWidget(each);
    connect(Command1, &QPushButton::clicked, this, &Form3::Command1_Click);
    connect(CmdReset, &QPushButton::clicked, this, &Form3::CmdReset_Click);
    // The status button asks the camera directly, with no other step.
    connect(CmdCamInfo, &QPushButton::clicked, this, &Form3::CamInfo_Get);
    connect(CmdImage, &QPushButton::clicked, this, &Form3::CmdImage_Click);
    connect(Command2, &QPushButton::clicked, this, &Form3::Command2_Click);
    return row;
}

void Form3::Form_Load()
{
    // The labels are made to match the bars' starting values before anything is sent.
    for (QScrollBar* bar : {VScroll1, HScroll2, HScroll1})
        showBarLabel(bar, bar->value());
    // The brightness indicator starts in its middle, 7.
    BrightBar->setValue((BrightBar->maximum() - BrightBar->minimum()) / 2);
    // Selections made here store the model, address and speed without asking the camera.
    Form_Ready = false;
    Combo1->setCurrentIndex(0);
    // Setting the index runs Combo3_Click, which stores the speed as index + 1.
    Combo3->setCurrentIndex(Mod_EVI::kDefaultSpeedIndex);
    Combo4->setCurrentIndex(0);
    Form_Ready = true;
}

void Form3::setImageCaptureVisible(bool visible)
{
    CmdImage->setVisible(visible);
}

// ---- what the command cycle shows -----------------------------------------------------------

void Form3::showStatus(const QString& text, const QString& reason)
{
    LblStatus->setText(text);
    // The reason goes into the tooltip; with an empty reason the description is just the role
    // text.
    LblStatus->setToolTip(reason);
    LblStatus->setAccessibleDescription(
        reason.isEmpty() ? kStatusRole : kStatusRole + QStringLiteral(": ") + reason);
    announce(LblStatus);
}

void Form3::showWarning(const QString& text, const QString& reason)
{
    if (m_endRequested) {
        // The station is ending: nobody may have to answer a box for it to end.
        qCWarning(lcControl).noquote() << text << reason;
        return;
    }
    MessageBoxes::warning(this, windowTitle(),
                          reason.isEmpty() ? text : text + QLatin1Char('\n') + reason);
}

bool Form3::askYesNo(const QString& text)
{
    // During the station's end the answer is "no" without a box being shown.
    return !m_endRequested &&
           MessageBoxes::question(this, windowTitle(), text, QStringLiteral("はい"),
                                  QStringLiteral("いいえ"));
}

void Form3::beep()
{
    QApplication::beep();
}

void Form3::showBusyPointer(bool busy)
{
    // Override cursors stack, so each call with true must be matched by one with false.
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void Form3::setCloseCaption(const QString& caption)
{
    Command2->setText(caption);
}

// Without a capture function the callback runs at once with false, so CmdImage_Click takes its
// failure path.
void Form3::captureImage(std::function<void(bool)> done)
{
    if (m_capture)
        m_capture(std::move(done));
    else
        done(false);
}

// ---- opening and status -------------------------------------------------------------------

void Form3::Init_Form()
{
    // A new user id is made for this opening, and each last value is taken from its control, so a
    // refused first command falls back to what is on screen.
    m_exchange->setUserId(CommandExchange::User_ID_Make());
    Last_Tilt = static_cast<qint16>(VScroll1->value());
    Last_Zoom = static_cast<qint16>(HScroll1->value());
    Last_Pan = static_cast<qint16>(HScroll2->value());
    Last_AE = Check1->isChecked() ? 1 : 0;
    Last_Power = OnOffSw->isOn();
    Form_Ready = true;
    // Clears any busy flag left over from an earlier opening before the camera is asked.
    AE_Busy = Zoom_Busy = Pan_Busy = Tilt_Busy = Power_Busy = false;
    CamInfo_Get();
}

void Form3::CamInfo_Get()
{
    // The command code goes through the shared state and is set just before each Command_Tx.
    m_state.Cam_Command = CommandCodes::Status;
    m_exchange->Command_Tx([this](qint16 result) {
        // Only TxFailed brings a warning; TxRefused resets the fields silently, like TxFailed
        // does.
        if (result == CommandCodes::TxFailed)
            showWarning(QStringLiteral("カメラの状態を読み込めませんでした"));
        if (result == CommandCodes::TxFailed || result == CommandCodes::TxRefused) {
            // Whatever the camera does, the window shows a state it can send from.
            m_state.Wide_count = 0;
            m_state.Up_count = 0;
            m_state.Right_count = 0;
            m_state.AE_EN = 1;
            m_state.POWER = 0;
        }
        // With Form_Ready false, the controls move to the camera's state without sending anything
        // back.
        Form_Ready = false;
        showFields(true);
        Form_Ready = true;
    });
}

void Form3::showFields(bool withPower)
{
    // Copies first: each bar's handler writes its own field from the bar.
    const qint16 zoom = m_state.Wide_count;
    const qint16 up = m_state.Up_count;
    const qint16 right = m_state.Right_count;
    const qint16 ae = m_state.AE_EN;
    const qint16 power = m_state.POWER;
    HScroll1->setValue(zoom);
    // The tilt bar is negated: Up_count 3 puts the bar at −3, which showBarLabel shows as "+3".
    VScroll1->setValue(-up);
    HScroll2->setValue(right);
    Check1->setChecked(ae == 1);
    // When setChecked changes the box, toggled has already run Check1_Click; when it does not,
    // only this call updates the AE field, buttons and indicator.
    Check1_Click();
    // Reset passes false, so the power switch keeps its state.
    if (withPower)
        OnOffSw->setOn(power == 1);
}

// ---- lists --------------------------------------------------------------------------------

void Form3::Combo1_Click()
{
    m_state.Camera_type = Combo1->currentText();
    // The bars are handed to EVI_Setup for the chosen model; the camera is asked only once the
    // window is ready.
    Mod_EVI::EVI_Setup(m_state.Camera_type, *VScroll1, *HScroll2, *HScroll1);
    if (Form_Ready)
        CamInfo_Get();
}

void Form3::Combo4_Click()
{
    // The address is the list's text as a number, e.g. "3" gives 3.
    m_state.Camera_Addr = static_cast<qint16>(Combo4->currentText().toInt());
    if (Form_Ready)
        CamInfo_Get();
}

void Form3::Combo3_Click()
{
    // Nothing is sent: the speed goes out with the next command.
    const QString speed = QString::number(Combo3->currentIndex() + 1);
    m_state.Tilt_spdCnt = speed;
    m_state.Pan_spdCnt = speed;
}

// ---- bars ---------------------------------------------------------------------------------

void Form3::VScroll1_Change()
{
    // Each bar goes through one path with its own flag, last value and command code.
    scrollChanged(VScroll1, Tilt_Busy, Last_Tilt, CommandCodes::Tilt);
}

void Form3::HScroll2_Change()
{
    scrollChanged(HScroll2, Pan_Busy, Last_Pan, CommandCodes::Pan);
}

void Form3::HScroll1_Change()
{
    scrollChanged(HScroll1, Zoom_Busy, Last_Zoom, CommandCodes::Zoom);
}

void Form3::scrollChanged(QScrollBar* bar, bool& busy, qint16& last, qint16 code)
{
    if (busy)
        return; // the handler's own correction of its bar
    // While its command runs the bar takes no input (see eventFilter); it stays enabled, so
    // the keyboard focus stays on it.
    busy = true;
    // The bar's value is written into the shared state before the send, so the command carries the
    // new position.
    showBar(bar);
    // The bar's value at settle time becomes the last value; after a failure the bar has already
    // been put back, so the last value stays the same.
    const auto settle = [bar, &busy, &last] {
        last = static_cast<qint16>(bar->value());
        busy = false;
    };
    // Not ready: the move is only recorded, and nothing is sent.
    if (!Form_Ready) {
        settle();
        return;
    }
    m_state.Cam_Command = code;
    m_exchange->Command_Tx([this, bar, &last, settle](qint16 result) {
        if (result != CommandCodes::TxDone) {
            // setValue fires valueChanged again, which returns at once because busy is still true;
            // settle runs after it.
            bar->setValue(last);
            showBar(bar);
        }
        settle();
    });
}

void Form3::showBar(QScrollBar* bar)
{
    const qint16 value = static_cast<qint16>(bar->value());
    if (bar == HScroll2)
        m_state.Right_count = value;
    else if (bar == VScroll1)
        m_state.Up_count = static_cast<qint16>(-value);
    else
        m_state.Wide_count = value;
    showBarLabel(bar, value);
}

void Form3::showBarLabel(QScrollBar* bar, int position)
{
    // The accessible name carries what the label is and the value it shows.
    const auto show = [](QLabel* label, const QString& role, const QString& text) {
        label->setText(text);
        label->setAccessibleName(role + QLatin1Char(' ') + text);
        announce(label);
    };
    if (bar == HScroll2)
        show(Label9, QStringLiteral("パン位置"), signedCount(position));
    else if (bar == VScroll1)
        show(Label10, QStringLiteral("チルト位置"), signedCount(-position)); // top is up
    else
        show(Label16, QStringLiteral("ズーム位置"), QString::number(position));
}

void Form3::stepBar(QScrollBar* bar, bool busy, qint16& last, int step)
{
    if (busy)
        return;
    // Steps past either end do nothing, e.g. at the maximum the higher arrow is ignored.
    const int target = bar->value() + step;
    if (target < bar->minimum() || target > bar->maximum())
        return;
    last = static_cast<qint16>(bar->value());
    // This fires valueChanged, so the step goes through scrollChanged and is sent.
    bar->setValue(target);
}

// ---- exposure and power -------------------------------------------------------------------

void Form3::Check1_Click()
{
    // The same busy and last-value pattern as the bars, with Last_AE held as 1 or 0.
    if (AE_Busy)
        return;
    AE_Busy = true;
    AE_Show();
    const auto settle = [this] {
        Last_AE = Check1->isChecked() ? 1 : 0;
        AE_Busy = false;
    };
    if (!Form_Ready) {
        settle();
        return;
    }
    m_state.Cam_Command = CommandCodes::Exposure;
    m_exchange->Command_Tx([this, settle](qint16 result) {
        if (result != CommandCodes::TxDone) {
            // setChecked triggers toggled, which returns because AE_Busy is still set, so AE_Show
            // is called here.
            Check1->setChecked(Last_AE == 1);
            AE_Show();
        }
        settle();
    });
}

void Form3::AE_Show()
{
    const bool automatic = Check1->isChecked();
    // AE_EN follows the box whether or not the command gets through; a failure puts the box back
    // and calls this again.
    m_state.AE_EN = automatic ? 1 : 0;
    // With automatic exposure the camera chooses the brightness: the steps are off and the
    // indicator sits in the middle.
    Command11->setEnabled(!automatic);
    Command12->setEnabled(!automatic);
    if (automatic)
        BrightBar->setValue((BrightBar->maximum() - BrightBar->minimum()) / 2);
}

void Form3::OnOffSw_Change()
{
    Power_Show(); // also for the handler's own correction of the switch
    if (Power_Busy)
        return;
    Power_Busy = true;
    const auto settle = [this] {
        Last_Power = OnOffSw->isOn();
        Power_Busy = false;
    };
    if (!Form_Ready) {
        settle();
        return;
    }
    m_state.Cam_Command = CommandCodes::Power;
    m_exchange->Command_Tx([this, settle](qint16 result) {
        // The switch ends up at the opposite of Last_Power on success and at Last_Power otherwise,
        // e.g. if it was off and the operator turns it on, a failure turns it off again.
        OnOffSw->setOn(result == CommandCodes::TxDone ? !Last_Power : Last_Power);
        Power_Show();
        settle();
    });
}

void Form3::Power_Show()
{
    const bool on = OnOffSw->isOn();
    m_state.POWER = on ? 1 : 0;
    OnOffSw->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    OnOffSw->setAccessibleName(QStringLiteral("電源 ") + OnOffSw->text());
    // Black when on, light grey when off.
    OnOffSw->setColour(on ? QColor(0, 0, 0) : QColor(224, 224, 224));
}

void Form3::Command11_Click()
{
    brightnessStep(CommandCodes::BrightDown, -1);
}

void Form3::Command12_Click()
{
    brightnessStep(CommandCodes::BrightUp, +1);
}

// Brightness has no busy flag; the indicator moves one step only after TxDone and stays within its
// range, e.g. a successful step up at 14 leaves it at 14.
void Form3::brightnessStep(qint16 code, int step)
{
    m_state.Cam_Command = code;
    m_exchange->Command_Tx([this, step](qint16 result) {
        if (result != CommandCodes::TxDone)
            return;
        // A local indicator only: its value is never sent.
        const int target = BrightBar->value() + step;
        if (target >= BrightBar->minimum() && target <= BrightBar->maximum())
            BrightBar->setValue(target);
    });
}

// ---- home, reset, image, close ------------------------------------------------------------

void Form3::Command1_Click()
{
    // The counts are kept before the command so a failure can put them back in the shared state.
    const qint16 up = m_state.Up_count;
    const qint16 right = m_state.Right_count;
    m_state.Cam_Command = CommandCodes::Home;
    m_exchange->Command_Tx([this, up, right](qint16 result) {
        if (result != CommandCodes::TxDone) {
            m_state.Up_count = up;
            m_state.Right_count = right;
            return;
        }
        // The bars follow the position the camera reported, without sending.
        const qint16 tilt = m_state.Up_count;
        const qint16 pan = m_state.Right_count;
        // With Form_Ready false, each setValue goes through scrollChanged, which only records the
        // new last value.
        Form_Ready = false;
        VScroll1->setValue(-tilt);
        HScroll2->setValue(pan);
        Form_Ready = true;
    });
}

void Form3::CmdReset_Click()
{
    // Reset also keeps zoom and exposure, since showFields moves those controls on success as
    // well.
    const qint16 up = m_state.Up_count;
    const qint16 right = m_state.Right_count;
    const qint16 wide = m_state.Wide_count;
    const qint16 ae = m_state.AE_EN;
    m_state.Cam_Command = CommandCodes::Reset;
    m_exchange->Command_Tx([this, up, right, wide, ae](qint16 result) {
        if (result != CommandCodes::TxDone) {
            m_state.Up_count = up;
            m_state.Right_count = right;
            m_state.Wide_count = wide;
            m_state.AE_EN = ae;
            return;
        }
        Form_Ready = false;
        showFields(false);
        Form_Ready = true;
    });
}

void Form3::CmdImage_Click()
{
    // A capture cannot start while a command cycle runs; the operator hears a beep.
    if (m_exchange->cycleRunning()) {
        beep();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The disabled window is what Command2_Click and endForStation test to see that a capture
    // runs.
    const QPointer<QWidget> focused = disableWindow();
    showStatus(QStringLiteral("画像取り込み中・・"));
    captureImage([this, focused](bool captured) {
        if (captured) {
            showStatus(QStringLiteral("Receive data OK"));
        } else {
            showStatus(QStringLiteral("Receive data Error"));
            showWarning(QStringLiteral("画像の取込に失敗しました"));
        }
        enableWindow(focused);
        QApplication::restoreOverrideCursor();
        // An end requested during the capture carries on now that the window is enabled again.
        resumeEnd();
    });
}

void Form3::Command2_Click()
{
    if (m_exchange->cycleRunning()) {
        // Close during a command only cancels it, and the window stays.
        m_exchange->cancelCommand();
        return;
    }
    if (m_closing || !isEnabled())
        return; // already closing, or an image capture runs
    // m_closing keeps a second click, Escape or close-box press from starting another release.
    m_closing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // No control may start a command while the lock is being given back.
    disableWindow();
    if (m_endRequested)
        m_endDeadline.start(Timeouts::scaled(kEndDeadlineMs));
    // The current generation marks this close, so its replies can tell whether the window has
    // closed meanwhile.
    releaseAttempt(1, m_closeGeneration);
}

void Form3::releaseAttempt(int attempt, quint64 generation)
{
    m_exchange->Command_Release([this, attempt, generation](bool released) {
        if (generation != m_closeGeneration)
            return; // the window closed meanwhile (the station's end did not wait)
        // For example, failures on attempts 1 and 2 each start the next, and a failure on attempt
        // 3 closes with released false.
        if (released || attempt == kReleaseAttempts)
            finishClose(released);
        else
            releaseAttempt(attempt + 1, generation);
    });
}

void Form3::finishClose(bool released)
{
    // Bumping the generation makes replies from any release still under way return without acting.
    ++m_closeGeneration;
    m_endDeadline.stop();
    if (!released)
        showWarning(QStringLiteral("コマンドファイルの終了処理に失敗しました"));
    QApplication::restoreOverrideCursor();
    // The window is enabled again for its next opening before it is hidden.
    setEnabled(true);
    hide();
    m_closing = false;
    m_endRequested = false;
    // The end's short transfer limit is undone for later openings.
    m_exchange->transfer().setTimeLimit(0);
    emit closed();
}

void Form3::endForStation()
{
    if (!isVisible())
        return; // closed meanwhile
    m_endRequested = true;
    // Every transfer of the end gets only a few seconds, so that the release is tried within
    // the end's time even against a site that stopped answering.
    m_exchange->transfer().setTimeLimit(Timeouts::scaled(kEndTransferMs));
    if (m_exchange->cycleRunning()) {
        m_exchange->abandon(); // the cycle's end takes it up again
        return;
    }
    // A release the operator started is already running; only the deadline is added.
    if (m_closing && !m_endDeadline.isActive())
        m_endDeadline.start(Timeouts::scaled(kEndDeadlineMs)); // the Close button's release
    if (m_closing || !isEnabled())
        return; // the lock is being released, or a capture runs and takes it up again
    // Otherwise the end closes the window the Close button's way.
    Command2_Click();
}

void Form3::resumeEnd()
{
    // Queued: the handler that ran the cycle finishes first. A further cycle that handler
    // starts is cancelled in turn.
    if (m_endRequested)
        QMetaObject::invokeMethod(this, &Form3::endForStation, Qt::QueuedConnection);
}

void Form3::setListsEnabled(bool enabled)
{
    // A command's answer is checked against the model and address it was sent with, so the
    // lists stay as they are until the cycle has ended. A list that had the keyboard focus
    // gets it back.
    const std::initializer_list<QComboBox*> lists{Combo1, Combo4, Combo3};
    // The focused list is noted before disabling, since a disabled widget loses the focus.
    if (!enabled) {
        m_focusedList = nullptr;
        for (QComboBox* list : lists)
            if (list->hasFocus())
                m_focusedList = list;
    }
    for (QComboBox* list : lists)
        list->setEnabled(enabled);
    // The focus comes back only while this window is the active one.
    if (enabled && m_focusedList && isActiveWindow())
        m_focusedList->setFocus();
}

bool Form3::ownCommandRunning(const QObject* control) const
{
    // True only for the one control whose own command is running.
    return (control == HScroll2 && Pan_Busy) || (control == VScroll1 && Tilt_Busy) ||
           (control == HScroll1 && Zoom_Busy) || (control == Check1 && AE_Busy) ||
           (control == OnOffSw && Power_Busy);
}

bool Form3::eventFilter(QObject* watched, QEvent* event)
{
    // A control whose own command runs refuses the operator's input without giving up the
    // keyboard focus: held arrow keys no longer walk the focus on through the window. Moving
    // on with Tab, Escape and the mnemonics still work.
    if (!ownCommandRunning(watched))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // These keys pass on to the control, so the focus can still move on and Escape can reach
        // the window's Close handling.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
            key->key() == Qt::Key_Escape || (key->modifiers() & Qt::AltModifier))
            return false;
        // One beep per key press, not per auto-repeat.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
            beep();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        // Mouse and wheel input is swallowed without a beep.
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void Form3::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Close button: it cancels a waiting command, otherwise it closes.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Command2_Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form3::closeEvent(QCloseEvent* event)
{
    // The close box takes the Close button's steps; while a command waits it cancels it and
    // the window stays.
    Command2_Click();
    // Only finishClose hides the window; while the release is under way, or after a command was
    // cancelled, it is still visible and the close is ignored.
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

QPointer<QWidget> Form3::disableWindow()
{
    // A QPointer becomes null if the focused widget is deleted meanwhile.
    QPointer<QWidget> focused = QApplication::focusWidget();
    setEnabled(false);
    return focused;
}

void Form3::enableWindow(const QPointer<QWidget>& focused)
{
    setEnabled(true);
    // The focus goes back only to a widget that still exists and belongs to this window.
    if (focused && focused->window() == this)
        focused->setFocus();
}
