#include "gui/settings/Set1.h"

#include "core/common/WholeNumber.h"
#include "core/monitor/Archive.h"
#include "core/monitor/StationEvents.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/settings/DefaultSettings.h"
#include "core/settings/SettingsFiles.h"
#include "gui/platform/ControlLook.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/platform/WindowPlaces.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

using ControlLook::twips;

constexpr int kLabelColumn = 0;
constexpr int kBoxColumn = 1;
constexpr int kSmallBoxColumn = 2;
constexpr int kSmallBoxWidth = twips(960);
constexpr int kBoxWidth = twips(3600);

const QString kDownload = QStringLiteral("ダウンロ－ドファイル");
// What each of the two download boxes of a frame holds, shown beside it.
const QString kPicture = QStringLiteral("（画像）");
const QString kShootingInfo = QStringLiteral("（撮影情報 point.txt）");

// The caption names the camera with a full-width digit, as all the station's captions do.
QString captionFor(int cameraNo)
{
    return QStringLiteral("カメラ%1の設定").arg(QChar(0xFF10 + cameraNo));
}

// What the operator reads when a save is refused or fails: the box or file it concerns and
// what to do about it.
QString cycleMessage(const QString& boxName)
{
    return QStringLiteral("「%1」には撮影周期をミリ秒の数で入力してください（1000 で 1 秒、"
                          "最大 32767）。")
        .arg(boxName);
}

QString unstorableMessage(const QString& boxName, bool password)
{
    if (password)
        return QStringLiteral(
                   "「%1」には数字の 4、ダブルクォーテーション（\"）、改行などの制御文字、"
                   "Shift-JIS で表せない文字を使えません。設定ファイルにこのパスワードを"
                   "保存できないためです。別のパスワードにしてください。")
            .arg(boxName);
    return QStringLiteral("「%1」にはダブルクォーテーション（\"）、改行などの制御文字、Shift-JIS "
                          "で表せない文字を使えません。設定ファイルに保存できないためです。"
                          "取り除いてから、もう一度保存してください。")
        .arg(boxName);
}

QString saveFailedMessage(int cameraNo, const QString& reason)
{
    return QStringLiteral("カメラ%1の設定を保存できませんでした。設定は変更されていません。\n\n"
                          "%2\n\n保存先のフォルダを確かめてから、もう一度保存してください。")
        .arg(cameraNo)
        .arg(reason);
}

QString sizeWarning(const QString& boxName, const QString& size)
{
    return QStringLiteral("「%1」の「%2」は数字ではありません。このまま保存します。\n\n"
                          "マルチ画面では画像を容量の上限なしで保存し続け、"
                          "1画面表示ではこのカメラを監視しません（画像を取得しません）。"
                          "上限を付けるには MByte の数を入力してください。")
        .arg(boxName, size);
}

QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QGroupBox* frame(const QString& caption, const char* name)
{
    auto* box = new QGroupBox(caption);
    box->setObjectName(QString::fromLatin1(name));
    new QGridLayout(box);
    return box;
}

QGridLayout* gridOf(QGroupBox* frame)
{
    return static_cast<QGridLayout*>(frame->layout());
}

int nextRow(QGridLayout* grid)
{
    return grid->count() == 0 ? 0 : grid->rowCount();
}

int rowOf(QGridLayout* grid, QWidget* widget)
{
    int row = 0;
    int ignored = 0;
    grid->getItemPosition(grid->indexOf(widget), &row, &ignored, &ignored, &ignored);
    return row;
}

} // namespace

Set1::Set1(MonitorState& state, QWidget* parent)
    : QWidget(parent, Qt::Window), m_state(state), m_cameraNo(state.Edit_Camera_No)
{
    setObjectName(QStringLiteral("Set1"));
    setAttribute(Qt::WA_DeleteOnClose);
    createControls();
    Form_Load();
}

void Set1::createControls()
{
    // The frames scroll when the screen is too small for them (a laptop at 200 % scaling); the
    // buttons stay below them, always in reach.
    auto* frames = new QWidget;
    auto* column = new QVBoxLayout(frames);
    column->addWidget(createLanFrame());
    column->addWidget(createFtpFrame());
    column->addWidget(createShootingFrame());
    column->addWidget(createSelectionFrame());
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("Set1Frames"));
    m_scroll->setWidget(frames);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from box to box, not to the area
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Enter anywhere but on the other button saves, as in every settings dialog; Escape cancels.
    Command1 = new QPushButton(QStringLiteral("設定保存"));
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setDefault(true);
    Command1->setAutoDefault(true);
    Command2 = new QPushButton(QStringLiteral("キャンセル"));
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setAutoDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    auto* window = new QVBoxLayout(this);
    window->addWidget(m_scroll, 1);
    window->addLayout(buttons);
    connect(Command1, &QPushButton::clicked, this, &Set1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Set1::Command2_Click);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &Set1::Command2_Click);

    setPlaceholders();
    orderTabs();
}

// The whole window when the screen has room for it; otherwise as much as the screen's
// working area holds, the frames scrolling inside.
void Set1::fitToScreen()
{
    const QSize wanted = m_scroll->widget()->sizeHint() +
                         QSize(m_scroll->verticalScrollBar()->sizeHint().width(), 0) +
                         QSize(0, Command1->sizeHint().height()) +
                         QSize(2, 3) * layout()->contentsMargins().left() * 2;
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize room = shown ? shown->availableGeometry().size() : wanted;
    resize(wanted.boundedTo(room - QSize(16, 48))); // the window frame and title bar
}

void Set1::keyPressEvent(QKeyEvent* event)
{
    // What reaches the window is Enter in a box, a check box or an option (a focused button
    // takes Enter itself).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Command1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Set1::showEvent(QShowEvent* event)
{
    if (!m_fitted && !WindowPlaces::restored(this))
        fitToScreen(); // a window given its remembered place keeps the operator's size
    m_fitted = true;
    QWidget::showEvent(event);
}

QGroupBox* Set1::createLanFrame()
{
    Frame3 = frame(QStringLiteral("LAN（イントラネット）設定"), "Frame3");
    Text16 =
        addBox(Frame3, "Text16", QStringLiteral("対象ライブカメラのコマンドファイルフォルダ名"));
    Text1 = addDownloadBox(Frame3, "Text1", kPicture);
    Text2 = addDownloadBox(Frame3, "Text2", kShootingInfo);
    Text15 = addBox(Frame3, "Text15", QStringLiteral("異常通知ファイルフォルダ名"));
    return Frame3;
}

QGroupBox* Set1::createFtpFrame()
{
    Frame1 = frame(QStringLiteral("ＦＴＰ（インターネット）設定"), "Frame1");
    Text12 = addDownloadBox(Frame1, "Text12", kPicture);
    Text13 = addDownloadBox(Frame1, "Text13", kShootingInfo);
    Text5 = addBox(Frame1, "Text5", QStringLiteral("ダウンロ－ドファイル保存先フォルダ名"));
    Text6 = addBox(Frame1, "Text6", QStringLiteral("保存ファイル最大容量"));
    Text6->setFixedWidth(kSmallBoxWidth);
    addUnit(Text6, QStringLiteral("MByte"));
    const QString abnormalFolder = QStringLiteral("Farlink異常発生時画像ファイル保存ディレクトリ");
    Text7 = addBox(Frame1, "Text7", abnormalFolder);

    // The abnormality folder's cap sits beside the folder and has no label of its own.
    Text8 = new QLineEdit;
    Text8->setObjectName(QStringLiteral("Text8"));
    Text8->setFixedWidth(kSmallBoxWidth);
    Text8->setAccessibleName(abnormalFolder + QStringLiteral(" (MByte)"));
    gridOf(Frame1)->addWidget(Text8, rowOf(gridOf(Frame1), Text7), kSmallBoxColumn);
    addUnit(Text8, QStringLiteral("MByte"));

    Text10 = addBox(Frame1, "Text10", QStringLiteral("FTPサーバー名"));
    Text11 = addBox(Frame1, "Text11", QStringLiteral("ユーザー名"));
    Text14 = addBox(Frame1, "Text14", QStringLiteral("パスワード"));
    Text14->setEchoMode(QLineEdit::Password);
    Text14->setStyleSheet(QStringLiteral("lineedit-password-character:42;")); // "*"
    Text9 = addBox(Frame1, "Text9", QStringLiteral("リモートディレクトリ"));
    TextURL = addBox(Frame1, "TextURL", QStringLiteral("ＵＲＬ"));
    return Frame1;
}

QGroupBox* Set1::createShootingFrame()
{
    Frame5 = frame(QStringLiteral("撮影条件"), "Frame5");
    Check6 = new QCheckBox(QStringLiteral("撮影情報のダウンロード"));
    Check6->setObjectName(QStringLiteral("Check6"));
    gridOf(Frame5)->addWidget(Check6, 0, kLabelColumn, 1, 2, Qt::AlignLeft);
    Text3 = addBox(Frame5, "Text3", QStringLiteral("撮影場所="));
    Text4 = addBox(Frame5, "Text4", QStringLiteral("撮影周期="));
    Text4->setFixedWidth(kSmallBoxWidth);
    addUnit(Text4, QStringLiteral("msec"));
    return Frame5;
}

QGroupBox* Set1::createSelectionFrame()
{
    Frame4 = frame(QStringLiteral("LAN/FTP選択"), "Frame4");
    // No option is selected in the design state, so that the opening's selection always runs
    // the click handler, as the operator's click would.
    auto* group = new QButtonGroup(this);
    const std::array<QString, 2> captions{QStringLiteral("LAN（イントラネット)"),
                                          QStringLiteral("FTP（インタ－ネット)")};
    for (int i = 0; i < 2; ++i) {
        Option1[i] = new QRadioButton(captions[i]);
        Option1[i]->setObjectName(QStringLiteral("Option1_%1").arg(i));
        group->addButton(Option1[i], i);
        gridOf(Frame4)->addWidget(Option1[i], 0, i, Qt::AlignLeft);
        connect(Option1[i], &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                Option1_Click(i);
        });
    }
    return Frame4;
}

QLineEdit* Set1::addBox(QGroupBox* frame, const char* name, const QString& label,
                        const QString& accessibleName)
{
    QGridLayout* grid = gridOf(frame);
    const int row = nextRow(grid);
    auto* caption = plainLabel(label);
    auto* box = new QLineEdit;
    box->setObjectName(QString::fromLatin1(name));
    box->setMinimumWidth(kBoxWidth);
    box->setAccessibleName(accessibleName.isEmpty() ? label : accessibleName);
    caption->setBuddy(box);
    grid->addWidget(caption, row, kLabelColumn);
    grid->addWidget(box, row, kBoxColumn);
    return box;
}

QLineEdit* Set1::addDownloadBox(QGroupBox* frame, const char* name, const QString& what)
{
    QLineEdit* box = addBox(frame, name, kDownload, kDownload + what);
    addUnit(box, what);
    return box;
}

// The unit (or what a box holds) right after the box: a small box shares its cell with it, so
// that it sits beside the box however wide the column is; a wide box has it in the next column.
void Set1::addUnit(QLineEdit* box, const QString& unit)
{
    auto* grid = static_cast<QGridLayout*>(box->parentWidget()->layout());
    int row = 0;
    int column = 0;
    int ignored = 0;
    grid->getItemPosition(grid->indexOf(box), &row, &column, &ignored, &ignored);
    auto* label = plainLabel(unit);
    label->setBuddy(box);
    if (box->maximumWidth() == QWIDGETSIZE_MAX) {
        grid->addWidget(label, row, column + 1, 1, 2);
        return;
    }
    grid->removeWidget(box);
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(0, 0, 0, 0);
    cell->addWidget(box);
    cell->addWidget(label);
    cell->addStretch();
    grid->addLayout(cell, row, column);
}

// An emptied box shows the value a new station starts from, marked plainly as an example,
// so that it is never taken for what the station holds.
void Set1::setPlaceholders()
{
    const CameraSettings example = DefaultSettings::camera(m_cameraNo);
    const auto hint = [](const QString& value) {
        return value.isEmpty() ? QString() : QStringLiteral("例：") + value;
    };
    for (const TextField& text : textFields())
        text.box->setPlaceholderText(hint(example.*text.field));
    Text4->setPlaceholderText(hint(QString::number(example.Cycle_Time)));
}

// Top to bottom through the frames, then the buttons.
void Set1::orderTabs()
{
    const QWidgetList order{Text16,     Text1,      Text2,    Text15,  Text12, Text13,
                            Text5,      Text6,      Text7,    Text8,   Text10, Text11,
                            Text14,     Text9,      TextURL,  Check6,  Text3,  Text4,
                            Option1[0], Option1[1], Command1, Command2};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

std::array<Set1::TextField, 16> Set1::textFields() const
{
    using C = CameraSettings;
    return {{
        {Text16, &C::Cam_Com_Addr},
        {Text1, &C::CAM_Addr},
        {Text2, &C::CAM_Point},
        {Text15, &C::IjyouTutirmtDir},
        {Text12, &C::WEBCAM_Addr},
        {Text13, &C::WEBCAM_Point},
        {Text5, &C::SaveFilePass},
        {Text6, &C::SaveFileSize},
        {Text7, &C::SaveIjyouFilePath},
        {Text8, &C::SaveIjyouFileSize},
        {Text10, &C::IjyouTutiFTPName},
        {Text11, &C::IjyouTutiFTPUser},
        {Text14, &C::IjyouTutiFTPPass},
        {Text9, &C::IjyouTutirmtDirFTP},
        {TextURL, &C::OpenURLPass},
        {Text3, &C::Shot_Point},
    }};
}

void Set1::Form_Load()
{
    if (!MonitorState::isCameraNumber(m_cameraNo)) {
        // No camera to show or save: the window stays in its design state and only cancels.
        qCWarning(lcSettings).noquote()
            << QStringLiteral("settings window opened for camera %1, which does not exist")
                   .arg(m_cameraNo);
        setWindowTitle(QStringLiteral("カメラの設定"));
        Command1->setEnabled(false);
        Frame4->setEnabled(false);
        return;
    }
    setWindowTitle(captionFor(m_cameraNo));
    const CameraSettings& camera = m_state.camera(m_cameraNo);
    for (const TextField& text : textFields())
        text.box->setText(camera.*text.field);
    Text4->setText(QString::number(camera.Cycle_Time));
    Option1[camera.IT_select != 0 ? 1 : 0]->setChecked(true);
    // Only 1 fetches the shooting information, so only 1 shows the box checked.
    Check6->setChecked(camera.Point_en == 1);
}

void Set1::Option1_Click(int index)
{
    if (!MonitorState::isCameraNumber(m_cameraNo))
        return;
    // Dark text on the light colours, whatever the desktop's palette (a dark one has white text).
    const QColor black = ControlLook::rgb(0, 0, 0);
    ControlLook::setColours(Option1[index], ControlLook::rgb(255, 128, 128), black);
    ControlLook::setColours(Option1[1 - index], ControlLook::rgb(192, 192, 192), black);
    // The choice is the window's until it is saved: a cancel leaves the station as it was.
    m_itSelect = static_cast<qint16>(index);
}

void Set1::Command1_Click()
{
    if (!MonitorState::isCameraNumber(m_cameraNo) || m_ended)
        return;
    const std::optional<CameraSettings> camera = editedCamera();
    if (!camera)
        return;
    warnIfUncapped(camera->SaveFileSize);
    offerMissingFolder(Text5, camera->SaveFilePass);
    offerMissingFolder(Text7, camera->SaveIjyouFilePath);
    // The state takes the new values only once they are on disk, so a failed save changes
    // nothing the polls or a later save would see.
    MonitorState saved = m_state;
    saved.camera(m_cameraNo) = *camera;
    if (const Outcome written = Save_Camera_Settings(saved, m_cameraNo); !written) {
        MessageBoxes::warning(this, windowTitle(), saveFailedMessage(m_cameraNo, written.error));
        return;
    }
    StationEvents::settingsSaved(lcSettings(), m_cameraNo,
                                 StationEvents::changedFields(m_state.camera(m_cameraNo), *camera));
    m_state.camera(m_cameraNo) = *camera;
    emit captionVisibilityChanged(m_cameraNo, camera->Point_en == 1);
    end(true);
    close();
}

void Set1::Command2_Click()
{
    close();
}

std::optional<CameraSettings> Set1::editedCamera()
{
    CameraSettings camera = m_state.camera(m_cameraNo);
    for (const TextField& text : textFields())
        camera.*text.field =
            text.box == Text16 ? trimLeadingSpaces(text.box->text()) : trimSpaces(text.box->text());
    camera.Point_en = Check6->isChecked() ? 1 : 0;
    camera.IT_select = m_itSelect;
    if (refuseUnstorable(camera))
        return std::nullopt;
    const std::optional<qint16> cycle = WholeNumber::toInt16(Text4->text());
    if (!cycle) {
        refuse(Text4, cycleMessage(Text4->accessibleName()));
        return std::nullopt;
    }
    camera.Cycle_Time = *cycle;
    return camera;
}

// Names the first box, top to bottom, whose value the settings file cannot hold.
bool Set1::refuseUnstorable(const CameraSettings& camera)
{
    for (const TextField& text : textFields()) {
        CameraSettings alone;
        alone.*text.field = camera.*text.field;
        if (unstorableSettingsLine(alone) == 0)
            continue;
        refuse(text.box, unstorableMessage(text.box->accessibleName(), text.box == Text14));
        return true;
    }
    return false;
}

// A size that is no number is stored as typed, but the operator learns what it means.
void Set1::warnIfUncapped(const QString& size)
{
    if (!Module1::archiveCapMb(size))
        MessageBoxes::warning(this, windowTitle(), sizeWarning(Text6->accessibleName(), size));
}

// A station folder that is not there fails every poll that archives in it: the operator may
// have it created now (a share is mounted, never created here) and is told when it cannot be.
void Set1::offerMissingFolder(const QLineEdit* box, const QString& folder)
{
    const QString host = Paths::toHost(folder);
    if (folder.isEmpty() || Paths::isShare(folder) || QFileInfo(host).isDir())
        return;
    const QString name = box->accessibleName();
    if (!MessageBoxes::question(
            this, windowTitle(),
            QStringLiteral("%1「%2」がありません。作成しますか？\n(%3)").arg(name, folder, host),
            QStringLiteral("作成する"), QStringLiteral("作成しない")))
        return;
    if (!QDir().mkpath(host) || !QFileInfo(host).isDir())
        MessageBoxes::warning(
            this, windowTitle(),
            QStringLiteral("%1「%2」を作成できませんでした。\n(%3)").arg(name, folder, host));
}

void Set1::refuse(QLineEdit* box, const QString& message)
{
    MessageBoxes::warning(this, windowTitle(), message);
    box->setFocus();
    box->selectAll();
}

void Set1::end(bool saved)
{
    m_ended = true;
    emit finished(saved);
}

// Every way out that is not a save (the cancel button, Escape, the window frame) is a cancel,
// so the opener always gets its windows back.
void Set1::closeEvent(QCloseEvent* event)
{
    if (!m_ended)
        end(false);
    event->accept();
}
