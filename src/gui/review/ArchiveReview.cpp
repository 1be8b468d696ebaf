/*
 * A review window over one camera's stored pictures. Camera and folder boxes, the calendar, the
 * timeline, the buttons, the keys and the thumbnail strip all lead to showPicture, which updates
 * the pane, the captions, the timeline marker and the strip. Two ArchiveIndex objects are rebuilt
 * by rescan and extended by pictureArchived as polls store pictures: the chosen folder's, and the
 * alarm folder's for markers and alarm searches. m_current is an index into m_archive, so it is
 * reset or looked up again whenever that index changes. Playback runs off a tick timer and an
 * elapsed clock, and an export hands a span of stamps to a TimeLapseExport and follows its
 * signals.
 */
#include "gui/review/ArchiveReview.h"

#include "core/monitor/StationEventSource.h"
#include "core/platform/EventLog.h"
#include "core/platform/JpegDecode.h"
#include "core/platform/Logging.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"
#include "gui/monitor/PictureDecode.h"
#include "gui/platform/MessageBoxes.h"
#include "gui/review/CaptionLabel.h"
#include "gui/review/TimelineView.h"

#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

namespace {

const QString kTitle = QStringLiteral("画像履歴");
// Thumbnails are decoded to fit this size, and grey placeholders are made at exactly this size.
const QSize kThumbnailSize(96, 72);
constexpr int kPlayTickMs = 33; // 30 pictures a second at most
// Pictures due at one tick that are still shown one by one: a tick a little late finds the
// picture after the next due too, and passing over it would skip a frame for nothing.
constexpr size_t kLateTolerance = 2;
// Playback speeds in archive seconds per real second; each speed box item carries its speed as
// data, and playTick multiplies real milliseconds by it.
constexpr std::array<int, 4> kSpeeds = {1, 10, 60, 600};
// Timeline spans in hours, in the order the span box lists them; each item's data is passed to the
// timeline's setSpan.
constexpr std::array<int, 3> kSpans = {24, 6, 1};
// Decoded thumbnails are kept by stamp; when the cache reaches this count, thumbnail clears all of
// it rather than dropping a single entry.
constexpr int kThumbnailCache = 256;
constexpr int kStripSettleMs = 150;  // the thumbnails follow once the pictures stop a while
constexpr int kStripFollowMs = 1000; // or at least once a second, a key held down

// A picture decoded for `size` (an empty size: its own), or a null image when the file is no
// picture (or no regular file: a link or a device at a picture's name is not read).
QImage decodeFile(const QString& path, const QSize& size)
{
    QFile file;
    // SafeFile decides whether the path may be read; a refusal, like a failed decode, gives a null
    // image that callers test with isNull.
    if (!SafeFile::openForReading(path, &file))
        return {};
    return PictureDecode::forDisplay(&file, size);
}

} // namespace

// The shown picture at the largest size that fits the pane with its own proportions; a
// picture that cannot be decoded shows as a grey placeholder with its name.
//
// A JPEG (every camera's picture) is kept as its bytes and decoded when the pane is painted,
// straight into the window's backing store where the picture lies: at 30 pictures a second the
// copy of a decoded picture into the window costs a good part of the decode again, for caches
// that the 33 ms between two pictures leave cold. Where that cannot be done (a picture only
// partly repainted, a grab into a pixmap, a backing store of another format or scale) the
// picture is decoded into an image of its own, kept for the repaints that follow.
class PicturePane final : public QWidget
{
public:
    // foundBroken runs each time a picture is found undecodable only while painting, so the owner
    // can mark its caption.
    explicit PicturePane(QWidget* parent, std::function<void()> foundBroken)
        : QWidget(parent), m_foundBroken(std::move(foundBroken))
    {
        setObjectName(QStringLiteral("picture"));
        setAccessibleName(QStringLiteral("画像"));
        setMinimumSize(320, 240);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // paintEvent itself covers every pixel of the repainted region (picture, black margins or
        // grey placeholder), so Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setPicture(const QString& path, const QString& missingText)
    {
        m_path = path;
        m_missingText = missingText;
        // Bytes are read only up to SafeFile's copy limit; an empty path or a failed read leaves
        // no bytes, which later gives an empty size and the placeholder.
        m_bytes.clear();
        if (!path.isEmpty() && !SafeFile::read(path, SafeFile::kMaxCopyBytes, &m_bytes))
            m_bytes.clear();
        // A nonempty size read from JPEG headers marks the bytes as JPEG, the only kind that
        // paintStraight decodes into the backing store.
        m_ownSize = JpegDecode::pictureSize(m_bytes);
        m_jpeg = !m_ownSize.isEmpty();
        if (!m_jpeg) { // not a JPEG: Qt's readers know their own sizes
            QBuffer buffer(&m_bytes);
            buffer.open(QIODevice::ReadOnly);
            // The reader looks only at the header for the size; decoding waits for fit or a paint.
            m_ownSize = QImageReader(&buffer).size();
        }
        fit();
    }
    // True when a path was given but nothing can be shown: unreadable bytes, an unknown size or a
    // decode that failed.
    bool broken() const { return !m_path.isEmpty() && m_shown.isEmpty(); }

protected:
    void resizeEvent(QResizeEvent*) override { fit(); }
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        if (!m_shown.isEmpty()) {
            // The picture in the middle, the pane's rest black.
            const QRect at = pictureRect();
            // The direct decode is tried first; when it declines, the picture is decoded into
            // m_image and drawn; only if that fails too does the grey placeholder follow.
            if (paintStraight(painter, event->region(), at) || paintImage(painter, at)) {
                for (const QRect& r : event->region().subtracted(at))
                    painter.fillRect(r, Qt::black);
                return;
            }
        }
        painter.fillRect(rect(), QColor(90, 90, 90));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_missingText);
    }

private:
    QRect pictureRect() const
    {
        // Centred: a 640×480 picture in an 800×500 pane is scaled to 666×500 and starts at (67,
        // 0).
        return QRect(QPoint((width() - m_shown.width()) / 2, (height() - m_shown.height()) / 2),
                     m_shown);
    }

    // The size the picture is shown at; what is painted changes with it.
    void fit()
    {
        // The old rectangle is kept so that a new picture of the same size and place repaints only
        // itself.
        const QRect before = m_shown.isEmpty() ? QRect() : pictureRect();
        // Any separately decoded image belongs to the old size or the old picture, so it is
        // dropped.
        m_image = QImage();
        // An empty own size leaves m_shown empty, which makes paintEvent draw the placeholder.
        m_shown = m_ownSize.isEmpty() ? QSize() : m_ownSize.scaled(size(), Qt::KeepAspectRatio);
        // Non-JPEG bytes are decoded here already, at the new size, so a picture whose header
        // reads but whose body does not shows as missing at once.
        if (!m_jpeg && !m_shown.isEmpty() && decodedImage().isNull())
            m_shown = QSize(); // Qt's reader knew the size but not the picture
        // A screen reader hears the file name for a picture that shows, and the missing text
        // otherwise.
        setAccessibleDescription(broken() || m_path.isEmpty()
                                     ? m_missingText
                                     : m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1));
        // The next picture of a camera covers the last one exactly: the black around stays.
        if (!m_shown.isEmpty() && pictureRect() == before)
            update(before);
        else
            update();
    }

    // A picture that turned out undecodable only once decoded shows as such from then on.
    void decodingFailed()
    {
        // Emptying m_shown makes broken() true and the next paint draw the placeholder; update
        // schedules that paint, since this runs inside a paint that failed.
        m_shown = QSize();
        setAccessibleDescription(m_missingText);
        update();
        // The callback may be empty, so it is tested before it is called.
        if (m_foundBroken)
            m_foundBroken();
    }

    const QImage& decodedImage()
    {
        // Decoded at m_shown and kept until fit drops it; with nothing to show, the null image
        // stays.
        if (m_image.isNull() && !m_shown.isEmpty()) {
            QBuffer buffer(&m_bytes);
            buffer.open(QIODevice::ReadOnly);
            m_image = PictureDecode::forDisplay(&buffer, m_shown);
        }
        return m_image;
    }

    bool paintImage(QPainter& painter, const QRect& at)
    {
        // A failure here is found only while painting, so the pane switches to the placeholder
        // from now on.
        if (decodedImage().isNull()) {
            decodingFailed();
            return false;
        }
        painter.drawImage(at.topLeft(), m_image);
        return true;
    }

    // Decodes the JPEG into the backing store the painter paints in, when the whole picture is
    // to be painted there pixel for pixel, in the format the decoder writes.
    bool paintStraight(QPainter& painter, const QRegion& region, const QRect& at)
    {
        // Declines for non-JPEG bytes, when an image of its own already exists (it is drawn
        // instead, with no second decode), or when the repainted region does not hold the whole
        // picture rectangle.
        if (!m_jpeg || !m_image.isNull() || !QRegion(at).subtracted(region).isEmpty())
            return false;
        // Only a raster image target moved at most by a translation qualifies; a scaled or rotated
        // painter, or a grab into a pixmap, goes through paintImage.
        QPaintDevice* device = painter.paintEngine()->paintDevice();
        const QTransform toDevice = painter.deviceTransform();
        if (!device || device->devType() != QInternal::Image ||
            toDevice.type() > QTransform::TxTranslate)
            return false;
        auto* store = static_cast<QImage*>(device);
        // The translation must be in whole pixels, which the format check below tests by comparing
        // the offset with its rounded point.
        const QPointF offset(toDevice.dx(), toDevice.dy());
        const QRect target = at.translated(offset.toPoint());
        // Opaque pixels lie alike in memory in both formats; the store is written in place,
        // never detached from a copy someone holds.
        if ((store->format() != QImage::Format_RGB32 &&
             store->format() != QImage::Format_ARGB32_Premultiplied) ||
            !store->isDetached() || store->devicePixelRatio() != 1.0 ||
            offset != QPointF(offset.toPoint()) || !store->rect().contains(target))
            return false;
        // The decoder reports the size it will produce before writing; an empty Rows refuses the
        // decode unless that size equals the target exactly.
        const JpegDecode::Status status =
            JpegDecode::decode(m_bytes, m_shown, [&](const QSize& decoded) {
                if (decoded != target.size())
                    return JpegDecode::Rows{};
                // Rows start at the target's top-left pixel, 4 bytes a pixel, one store line
                // apart: in a store with 4000 bytes a line and a target at (67, 30), writing
                // starts 30×4000 + 67×4 = 120268 bytes in.
                return JpegDecode::Rows{store->bits() + target.y() * store->bytesPerLine() +
                                            target.x() * 4,
                                        store->bytesPerLine()};
            });
        // Any other status makes paintEvent fall back to paintImage, which decodes the bytes again
        // into an image of its own.
        return status == JpegDecode::Status::Decoded;
    }

    // Held for the pane's life and called from decodingFailed.
    std::function<void()> m_foundBroken;
    QString m_path;
    QString m_missingText;
    // The whole file as read; both decode paths read from these bytes, never from the file again.
    QByteArray m_bytes;
    // True when JPEG headers gave the size; only then may paintStraight decode into the store.
    bool m_jpeg = false;
    // The picture's full size from its header; empty when the bytes are not a picture either
    // reader knows.
    QSize m_ownSize;
    QSize m_shown;  // empty: nothing to show
    QImage m_image; // the picture decoded on its own, when not straight into the window
};

ArchiveReview::ArchiveReview(const MonitorState& state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    // The object name lets WindowPlaces keep this window's place when it is shown as a top-level
    // window.
    setObjectName(QStringLiteral("ArchiveReview"));
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    auto* columns = new QHBoxLayout(this);
    columns->addWidget(createSourceColumn());
    auto* main = new QVBoxLayout;
    main->addWidget(createViewer(), 1);
    main->addWidget(createNavigation());
    main->addWidget(createExport());
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    // Plain text, so a folder path shown in the status can never be taken as markup.
    m_statusText->setTextFormat(Qt::PlainText);
    // A label's text is what a screen reader reads as its name: what it is goes in its
    // description, so a fixed name never hides what it shows.
    m_statusText->setAccessibleDescription(QStringLiteral("状態"));
    main->addWidget(m_statusText);
    columns->addLayout(main, 1);
    // A precise timer ticks every 33 ms; the archive clock itself runs on m_playClock, so a late
    // tick only means more pictures are due at once.
    m_playTimer = new QTimer(this);
    m_playTimer->setTimerType(Qt::PreciseTimer);
    m_playTimer->setInterval(kPlayTickMs);
    connect(m_playTimer, &QTimer::timeout, this, &ArchiveReview::playTick);
    // Single shot: each start by showPicture pushes the strip's refresh on, so it runs once the
    // pictures have paused for 150 ms.
    m_stripTimer = new QTimer(this);
    m_stripTimer->setSingleShot(true);
    m_stripTimer->setInterval(kStripSettleMs);
    connect(m_stripTimer, &QTimer::timeout, this, &ArchiveReview::showThumbnails);
    setTabOrder(m_cameraBox, m_folderBox);
    m_timeline->setFocus();
    // Only successful polls that stored a picture are passed on; pictureArchived drops those of
    // other cameras.
    connect(&StationEventSource::instance(), &StationEventSource::event, this,
            [this](const StationEvent& event) {
                if (event.kind == StationEvent::Kind::PollSucceeded &&
                    !event.archivedPicture.isEmpty())
                    pictureArchived(event.camera, event.archivedPicture);
            });
}

ArchiveReview::~ArchiveReview() = default;

QWidget* ArchiveReview::createSourceColumn()
{
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QGridLayout;
    auto* cameraLabel = new QLabel(QStringLiteral("カメラ"), column);
    m_cameraBox = new QComboBox(column);
    m_cameraBox->setObjectName(QStringLiteral("cameraBox"));
    // Cameras 1 to 4, each item carrying its number as data; showFolder relies on item index =
    // camera − 1.
    for (int camera = 1; camera <= 4; ++camera)
        m_cameraBox->addItem(QStringLiteral("カメラ%1").arg(camera), camera);
    cameraLabel->setBuddy(m_cameraBox);
    m_cameraBox->setAccessibleName(cameraLabel->text());
    auto* folderLabel = new QLabel(QStringLiteral("フォルダ"), column);
    m_folderBox = new QComboBox(column);
    m_folderBox->setObjectName(QStringLiteral("folderBox"));
    m_folderBox->addItem(QStringLiteral("保存画像"));
    m_folderBox->addItem(QStringLiteral("異常画像"));
    folderLabel->setBuddy(m_folderBox);
    m_folderBox->setAccessibleName(folderLabel->text());
    form->addWidget(cameraLabel, 0, 0);
    form->addWidget(m_cameraBox, 0, 1);
    form->addWidget(folderLabel, 1, 0);
    form->addWidget(m_folderBox, 1, 1);
    layout->addLayout(form);
    // Both boxes take activated, which fires only on the operator's choice, so showFolder setting
    // the boxes itself does not call back into it.
    const auto chosen = [this] {
        showFolder(m_cameraBox->currentData().toInt(),
                   m_folderBox->currentIndex() == 1 ? Folder::Alarm : Folder::Archive);
    };
    connect(m_cameraBox, &QComboBox::activated, this, chosen);
    connect(m_folderBox, &QComboBox::activated, this, chosen);

    auto* dayLabel = new QLabel(QStringLiteral("日付"), column);
    m_calendar = new QCalendarWidget(column);
    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setAccessibleName(dayLabel->text());
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    dayLabel->setBuddy(m_calendar);
    // A click and activation (Enter or a double click) on a date both go to goToDay.
    connect(m_calendar, &QCalendarWidget::clicked, this, &ArchiveReview::goToDay);
    connect(m_calendar, &QCalendarWidget::activated, this, &ArchiveReview::goToDay);
    layout->addWidget(dayLabel);
    layout->addWidget(m_calendar);
    auto* legend = new QLabel(QStringLiteral("太字の日に画像があります"), column);
    legend->setWordWrap(true);
    layout->addWidget(legend);
    layout->addStretch();
    return column;
}

QWidget* ArchiveReview::createViewer()
{
    auto* viewer = new QWidget(this);
    auto* layout = new QVBoxLayout(viewer);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    m_dayText = new QLabel(viewer);
    m_dayText->setObjectName(QStringLiteral("dayText"));
    m_dayText->setTextFormat(Qt::PlainText);
    top->addWidget(m_dayText, 1);
    auto* spanLabel = new QLabel(QStringLiteral("表示幅"), viewer);
    m_spanBox = new QComboBox(viewer);
    m_spanBox->setObjectName(QStringLiteral("spanBox"));
    for (int hours : kSpans)
        m_spanBox->addItem(QStringLiteral("%1時間").arg(hours), hours);
    spanLabel->setBuddy(m_spanBox);
    m_spanBox->setAccessibleName(spanLabel->text());
    top->addWidget(spanLabel);
    top->addWidget(m_spanBox);
    layout->addLayout(top);

    m_timeline = new TimelineView(viewer);
    // An empty tooltip leaves the timeline's own tooltips as the only ones shown.
    m_timeline->setToolTip(QString()); // the view gives its own tooltips
    connect(m_timeline, &TimelineView::timeChosen, this, &ArchiveReview::goToTime);
    connect(m_timeline, &TimelineView::selectionChanged, this, &ArchiveReview::rangeChosen);
    // Every change of the span box goes straight to the timeline as a number of hours.
    connect(m_spanBox, &QComboBox::currentIndexChanged, this,
            [this] { m_timeline->setSpan(m_spanBox->currentData().toInt()); });
    layout->addWidget(m_timeline);

    // Called when the pane finds the shown picture undecodable while painting; showName then reads
    // broken() from the pane and adds the mark to the file name.
    m_view = new PicturePane(viewer, [this] {
        if (m_current)
            showName(PictureStamps::name(m_camera, m_archive.at(*m_current)));
    });
    layout->addWidget(m_view, 1);
    auto* caption = new QHBoxLayout;
    m_timeText = new CaptionLabel(viewer);
    m_timeText->setObjectName(QStringLiteral("timeText"));
    m_timeText->setAccessibleDescription(QStringLiteral("撮影日時"));
    QFont large = m_timeText->font();
    // The time caption is drawn 1.3 times larger and bold; its fixed size below is measured with
    // this enlarged font.
    large.setPointSizeF(large.pointSizeF() * 1.3);
    large.setBold(true);
    m_timeText->setFont(large);
    m_nameText = new CaptionLabel(viewer);
    m_nameText->setObjectName(QStringLiteral("nameText"));
    m_nameText->setAccessibleDescription(QStringLiteral("ファイル名"));
    // Plain text, not selectable, sized once for the longest text they show: a new picture's
    // caption then changes no layout and is drawn as a run of glyphs. (A selectable label keeps
    // a text document that is rebuilt and laid out anew for every picture.)
    m_timeText->setFixedSize(QFontMetrics(large).size(0, QStringLiteral("0000/00/00 00:00:00")) +
                             QSize(8, 2));
    // Measured for the longest name, with the unshowable mark, so that marking a name never
    // changes the layout.
    m_nameText->setFixedSize(m_nameText->fontMetrics().size(
                                 0, QStringLiteral("cam0000000000000.jpg（表示できません）")) +
                             QSize(8, 2));
    m_nameText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->addWidget(m_timeText);
    caption->addStretch();
    caption->addWidget(m_nameText);
    layout->addLayout(caption);

    auto* strip = new QHBoxLayout;
    // One tool button for each slot of m_thumbs; showThumbnails fills them around the shown
    // picture and m_thumbAt records which archive index each slot shows.
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        auto* thumb = new QToolButton(viewer);
        thumb->setObjectName(QStringLiteral("thumbnail%1").arg(i));
        thumb->setIconSize(kThumbnailSize);
        thumb->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        thumb->setFocusPolicy(Qt::NoFocus); // the keys step through the pictures instead
        thumb->setAutoRaise(true);
        thumb->setAccessibleDescription(QStringLiteral("サムネイル"));
        // An empty m_thumbAt slot reaches showPicture as nullopt, which changes nothing.
        connect(thumb, &QToolButton::clicked, this, [this, i] { showPicture(m_thumbAt[i]); });
        m_thumbs[i] = thumb;
        strip->addWidget(thumb);
    }
    layout->addLayout(strip);
    return viewer;
}

// Every navigation button carries its key in its tooltip and accessible description, and calls the
// same member function as that key does in keyPressEvent.
QPushButton* ArchiveReview::navButton(const QString& caption, const QString& keyName,
                                      const char* name, void (ArchiveReview::*step)())
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(caption);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(caption, keyName));
    button->setAccessibleDescription(keyName);
    // Not a default button, so Enter does not press it.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, step);
    return button;
}

QWidget* ArchiveReview::createNavigation()
{
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    const QList<QPushButton*> row1{navButton(QStringLiteral("先頭"), QStringLiteral("Home"),
                                             "firstButton", &ArchiveReview::firstOfDay),
                                   navButton(QStringLiteral("-1時間"), QStringLiteral("PgUp"),
                                             "hourBackButton", &ArchiveReview::hourBack),
                                   navButton(QStringLiteral("-1分"), QStringLiteral("↑"),
                                             "minuteBackButton", &ArchiveReview::minuteBack),
                                   navButton(QStringLiteral("前"), QStringLiteral("←"),
                                             "previousButton", &ArchiveReview::previousPicture),
                                   m_play =
                                       navButton(QStringLiteral("再生"), QStringLiteral("Space"),
                                                 "playButton", &ArchiveReview::togglePlay),
                                   navButton(QStringLiteral("次"), QStringLiteral("→"),
                                             "nextButton", &ArchiveReview::nextPicture),
                                   navButton(QStringLiteral("+1分"), QStringLiteral("↓"),
                                             "minuteOnButton", &ArchiveReview::minuteOn),
                                   navButton(QStringLiteral("+1時間"), QStringLiteral("PgDn"),
                                             "hourOnButton", &ArchiveReview::hourOn),
                                   navButton(QStringLiteral("最後"), QStringLiteral("End"),
                                             "lastButton", &ArchiveReview::lastOfDay)};
    // The first row holds nine buttons in columns 0 to 8; the second row's six buttons leave
    // columns 7 and 8 to the speed label and box.
    for (int i = 0; i < row1.size(); ++i)
        grid->addWidget(row1[i], 0, i);
    const QList<QPushButton*> row2{navButton(QStringLiteral("前の異常"), QStringLiteral("Shift+A"),
                                             "previousAlarmButton", &ArchiveReview::previousAlarm),
                                   navButton(QStringLiteral("次の異常"), QStringLiteral("A"),
                                             "nextAlarmButton", &ArchiveReview::nextAlarm),
                                   navButton(QStringLiteral("前の欠落"), QStringLiteral("Shift+G"),
                                             "previousGapButton", &ArchiveReview::previousGap),
                                   navButton(QStringLiteral("次の欠落"), QStringLiteral("G"),
                                             "nextGapButton", &ArchiveReview::nextGap),
                                   navButton(QStringLiteral("コピー"), QStringLiteral("Ctrl+C"),
                                             "copyButton", &ArchiveReview::copyPicture),
                                   navButton(QStringLiteral("画像を保存..."),
                                             QStringLiteral("Ctrl+S"), "saveButton",
                                             &ArchiveReview::choosePictureFile)};
    for (int i = 0; i < row2.size(); ++i)
        grid->addWidget(row2[i], 1, i);
    auto* speedLabel = new QLabel(QStringLiteral("再生速度"), box);
    m_speedBox = new QComboBox(box);
    m_speedBox->setObjectName(QStringLiteral("speedBox"));
    for (int speed : kSpeeds)
        m_speedBox->addItem(QStringLiteral("%1倍").arg(speed), speed);
    speedLabel->setBuddy(m_speedBox);
    m_speedBox->setAccessibleName(speedLabel->text());
    connect(m_speedBox, &QComboBox::currentIndexChanged, this, [this] {
        // Re-anchoring at the shown picture and the present real time makes the new speed count
        // from here: otherwise, after 10 s at 1x, a switch to 60x would put the target 600 s past
        // the start at once.
        if (m_playTimer->isActive() && m_current) { // the new speed from the shown picture on
            m_anchorMs = m_archive.at(*m_current) * 1000;
            m_anchorReal = m_playClock.elapsed();
        }
    });
    grid->addWidget(speedLabel, 1, 7);
    grid->addWidget(m_speedBox, 1, 8);
    return box;
}

QWidget* ArchiveReview::createExport()
{
    auto* box = new QGroupBox(QStringLiteral("動画書き出し"), this);
    box->setObjectName(QStringLiteral("exportBox"));
    auto* row = new QHBoxLayout(box);
    auto* rangeLabel = new QLabel(QStringLiteral("範囲"), box);
    m_rangeBox = new QComboBox(box);
    m_rangeBox->setObjectName(QStringLiteral("rangeBox"));
    // Item data is the Range value that chooseExportFile reads back.
    m_rangeBox->addItem(QStringLiteral("選択範囲"), int(Range::Selection));
    m_rangeBox->addItem(QStringLiteral("この1時間"), int(Range::Hour));
    m_rangeBox->addItem(QStringLiteral("この1日"), int(Range::Day));
    // This hour is the range chosen when the window opens.
    m_rangeBox->setCurrentIndex(1);
    m_rangeBox->setToolTip(QStringLiteral(
        "選択範囲はタイムラインを Shift+ドラッグ（または右ドラッグ）で選びます。"
        "キーでは Shift+←→↑↓/PgUp/PgDn/Home/End で表示中の画像から広げ、Delete で解除します"));
    m_rangeBox->setAccessibleDescription(m_rangeBox->toolTip());
    rangeLabel->setBuddy(m_rangeBox);
    m_rangeBox->setAccessibleName(rangeLabel->text());
    auto* fpsLabel = new QLabel(QStringLiteral("フレームレート"), box);
    m_fpsBox = new QSpinBox(box);
    m_fpsBox->setObjectName(QStringLiteral("fpsBox"));
    // The frame rate goes into the export request as it stands, from 1 to 120 a second.
    m_fpsBox->setRange(1, 120);
    m_fpsBox->setValue(30);
    m_fpsBox->setSuffix(QStringLiteral(" 枚/秒"));
    fpsLabel->setBuddy(m_fpsBox);
    m_fpsBox->setAccessibleName(fpsLabel->text());
    m_burnBox = new QCheckBox(QStringLiteral("日時を入れる"), box);
    m_burnBox->setObjectName(QStringLiteral("burnBox"));
    m_burnBox->setChecked(true);
    m_exportButton = new QPushButton(QStringLiteral("書き出し..."), box);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setAutoDefault(false);
    connect(m_exportButton, &QPushButton::clicked, this, &ArchiveReview::chooseExportFile);
    m_cancelButton = new QPushButton(QStringLiteral("中止"), box);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setEnabled(false);
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ArchiveReview::cancelExport);
    m_progress = new QProgressBar(box);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(QStringLiteral("書き出しの進み具合"));
    m_progress->setValue(0);
    m_progressText = new QLabel(box);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setTextFormat(Qt::PlainText);
    for (QWidget* w : std::initializer_list<QWidget*>{rangeLabel, m_rangeBox, fpsLabel, m_fpsBox,
                                                      m_burnBox, m_exportButton, m_cancelButton,
                                                      m_progress, m_progressText})
        row->addWidget(w);
    return box;
}

void ArchiveReview::openCamera(int camera)
{
    // Opening a camera always starts with its normal archive folder.
    showFolder(camera, Folder::Archive);
}

QString ArchiveReview::folderHost(Folder folder) const
{
    // The camera's settings give the folder paths, mapped to host paths: the abnormality path for
    // Alarm, the normal save path otherwise.
    const CameraSettings& settings = m_state.camera(m_camera);
    return Paths::toHost(folder == Folder::Alarm ? settings.SaveIjyouFilePath
                                                 : settings.SaveFilePass);
}

int ArchiveReview::cycleMs() const
{
    // The camera's poll cycle in milliseconds, which the timeline, the alarm and gap searches and
    // playback use to judge what counts as a gap.
    return m_state.camera(m_camera).Cycle_Time;
}

void ArchiveReview::showFolder(int camera, Folder folder)
{
    // A number MonitorState rejects falls back to camera 1.
    if (!MonitorState::isCameraNumber(camera))
        camera = 1;
    // Playback stops first, since m_current is about to index a different archive.
    stopPlay();
    m_camera = camera;
    m_folder = folder;
    // The boxes are set to match calls that did not come from them, such as openCamera.
    m_cameraBox->setCurrentIndex(camera - 1);
    m_folderBox->setCurrentIndex(folder == Folder::Alarm ? 1 : 0);
    setWindowTitle(QStringLiteral("%1 - カメラ%2").arg(kTitle).arg(camera));
    rescan();
}

void ArchiveReview::rescan()
{
    // Cached thumbnails are keyed by stamp alone, so they go when the camera or folder changes;
    // m_current is reset because its index belongs to the old archive.
    m_thumbnails.clear();
    m_current.reset();
    m_archive = ArchiveIndex(folderHost(m_folder), m_camera);
    // Alarms are always read from the alarm folder, also when that folder is the one shown.
    m_alarms = ArchiveIndex(folderHost(Folder::Alarm), m_camera);
    for (ArchiveIndex* index : {&m_archive, &m_alarms})
        if (const Outcome scanned = index->scan(); !scanned) {
            qCWarning(lcReview).noquote() << QStringLiteral("camera %1: reading the archive: %2")
                                                 .arg(m_camera)
                                                 .arg(scanned.error);
            m_statusText->setText(QStringLiteral("フォルダを読めません: %1").arg(index->folder()));
        }
    markDays();
    // An empty archive still shows today, with an empty timeline and the no-pictures text, which
    // goToDay leaves in place.
    if (m_archive.empty()) {
        m_statusText->setText(QStringLiteral("画像がありません: %1").arg(m_archive.folder()));
        goToDay(QDate::currentDate());
        return;
    }
    m_statusText->clear();
    m_day = QDate();                   // the day is drawn anew from the new folder
    // Index size − 1 is the newest picture, since showPicture and the searches treat the index as
    // ordered by stamp.
    showPicture(m_archive.size() - 1); // the newest picture, on its day
}

void ArchiveReview::markDays()
{
    // A null date clears every date's format, so the days of the previous folder lose their mark.
    m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setBackground(QColor(200, 235, 200));
    for (const QDate& day : m_archive.days())
        m_calendar->setDateTextFormat(day, marked);
}

void ArchiveReview::rebuildTimeline()
{
    DayTimeline timeline = DayTimeline::build(m_archive, m_alarms, m_day, cycleMs());
    // Event markers for the day and camera come from the event log folder, added to the timeline
    // built from both indexes.
    timeline.events = EventMarkers::read(EventLog::folder(), m_day, m_camera);
    // dayRange is half-open, so last − first is the day's picture count.
    const auto [first, last] = m_archive.dayRange(m_day);
    m_dayText->setText(QStringLiteral("%1  画像 %2 枚  欠落 %3 件  異常 %4 件")
                           .arg(m_day.toString(QStringLiteral("yyyy/MM/dd (ddd)")))
                           .arg(last - first)
                           .arg(timeline.gaps.size())
                           .arg(timeline.alarms.size()));
    m_timeline->setTimeline(std::move(timeline));
}

void ArchiveReview::goToDay(QDate day)
{
    if (!day.isValid())
        return;
    const auto [first, last] = m_archive.dayRange(day);
    // A day with pictures goes to its first; emptying m_day makes showPicture rebuild the timeline
    // and select the calendar day even when that day is already shown.
    if (first < last) {
        m_day = QDate(); // the day is drawn anew even when it is the same
        showPicture(first);
        return;
    }
    // A day without pictures stops playback and shows an empty pane, no current picture and no
    // timeline marker, with the timeline still built for that day.
    stopPlay();
    m_day = day;
    m_current.reset();
    m_calendar->setSelectedDate(day);
    rebuildTimeline();
    m_timeline->setCurrent(std::nullopt);
    m_view->setPicture(QString(), QStringLiteral("この日の画像はありません"));
    m_timeText->clear();
    m_nameText->clear();
    showThumbnails();
}

void ArchiveReview::goToTime(PictureStamp stamp)
{
    // Whatever time is chosen on the timeline, the nearest stored picture is shown.
    showPicture(m_archive.nearest(stamp));
}

std::optional<PictureStamp> ArchiveReview::currentStamp() const
{
    // Empty when no picture is shown, as on a day without pictures.
    if (!m_current)
        return std::nullopt;
    return m_archive.at(*m_current);
}

QString ArchiveReview::currentPath() const
{
    return m_current ? m_archive.path(*m_current) : QString();
}

void ArchiveReview::showPicture(std::optional<size_t> index)
{
    // An absent or out-of-range index, such as nextPicture past the last picture, changes nothing.
    if (!index || *index >= m_archive.size())
        return;
    m_current = index;
    const PictureStamp stamp = m_archive.at(*index);
    // The timeline and the calendar are rebuilt only when the picture lies on a day other than the
    // one shown.
    if (const QDate day = PictureStamps::dayOf(stamp); day != m_day) {
        m_day = day;
        m_calendar->setSelectedDate(day);
        rebuildTimeline();
    }
    const QString name = PictureStamps::name(m_camera, stamp);
    // The missing text names the file so that a placeholder still tells which picture it stands
    // for.
    m_view->setPicture(m_archive.path(*index),
                       QStringLiteral("表示できない画像です\n%1").arg(name));
    m_timeText->setText(PictureStamps::text(stamp));
    showName(name);
    m_timeline->setCurrent(stamp);
    // While pictures run by the strip waits until they pause a moment (playback at 1x lets
    // it follow each picture); with a key held down it follows once a second.
    if (!m_playTimer->isActive() &&
        (!m_stripClock.isValid() || m_stripClock.elapsed() >= kStripFollowMs))
        showThumbnails();
    else
        m_stripTimer->start();
    // Emitted after every picture shown, whether by the operator, playback or a search.
    emit pictureShown(stamp);
}

// The shown picture's file name, marked when the picture cannot be shown.
void ArchiveReview::showName(const QString& name)
{
    // The pane must already hold the picture, since broken() reflects what it holds.
    m_nameText->setText(m_view->broken() ? QStringLiteral("%1（表示できません）").arg(name) : name);
}

QImage ArchiveReview::thumbnail(size_t index)
{
    const PictureStamp stamp = m_archive.at(index);
    if (auto found = m_thumbnails.constFind(stamp); found != m_thumbnails.constEnd())
        return *found;
    // Clearing the whole cache bounds memory to 256 thumbnails at the cost of decoding the strip
    // again.
    if (m_thumbnails.size() >= kThumbnailCache)
        m_thumbnails.clear();
    QImage image = decodeFile(m_archive.path(index), kThumbnailSize);
    // An unreadable picture gets a grey thumbnail with a cross, cached like a real one so it is
    // not retried on every refresh.
    if (image.isNull()) {
        image = QImage(kThumbnailSize, QImage::Format_RGB32);
        image.fill(QColor(90, 90, 90));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("×"));
    }
    m_thumbnails.insert(stamp, image);
    return image;
}

void ArchiveReview::showThumbnails()
{
    m_stripTimer->stop();
    // Restarted at every refresh; showPicture refreshes directly only once a second has passed
    // since the last one.
    m_stripClock.start();
    const qint64 middle = qint64(m_thumbs.size() / 2);
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        QToolButton* thumb = m_thumbs[i];
        // Slot i shows index current + i − middle, so with current 10 and middle 2, slot 0 shows
        // picture 8; slots before the first or past the last picture are emptied and disabled.
        const qint64 at = m_current ? qint64(*m_current) + qint64(i) - middle : -1;
        m_thumbAt[i].reset();
        if (!m_current || at < 0 || at >= qint64(m_archive.size())) {
            thumb->setIcon(QIcon());
            thumb->setText(QString());
            thumb->setEnabled(false);
            continue;
        }
        const PictureStamp stamp = m_archive.at(size_t(at));
        const QString time = PictureStamps::toDateTime(stamp).toString(QStringLiteral("HH:mm:ss"));
        thumb->setIcon(QPixmap::fromImage(thumbnail(size_t(at))));
        thumb->setText(time);
        thumb->setAccessibleName(time); // what it shows; what it is, its description
        thumb->setEnabled(true);
        // Held down marks the slot of the shown picture.
        thumb->setDown(at == qint64(*m_current));
        m_thumbAt[i] = size_t(at);
    }
}

void ArchiveReview::previousPicture()
{
    // The test for zero keeps the unsigned index from wrapping below the first picture.
    if (m_current && *m_current > 0)
        showPicture(*m_current - 1);
}

void ArchiveReview::nextPicture()
{
    // Past the last picture, showPicture rejects the index.
    if (m_current)
        showPicture(*m_current + 1);
}

void ArchiveReview::stepBy(PictureStamp seconds)
{
    if (!m_current || m_archive.empty())
        return;
    // Stamps are in seconds, so a step is a count of seconds added to the shown picture's stamp.
    const PictureStamp target = m_archive.at(*m_current) + seconds;
    // Forward: the first picture at or after the target, or the last picture when none is;
    // backward: lowerBound(target + 1) counts the pictures stamped up to the target, so one less
    // is the last of them, or picture 0 when none is.
    if (seconds > 0)
        showPicture(std::min(m_archive.lowerBound(target), m_archive.size() - 1));
    else
        showPicture(m_archive.lowerBound(target + 1) > 0 ? m_archive.lowerBound(target + 1) - 1
                                                         : 0);
}

void ArchiveReview::minuteBack()
{
    stepBy(-60);
}

void ArchiveReview::minuteOn()
{
    stepBy(60);
}

void ArchiveReview::hourBack()
{
    stepBy(-3600);
}

void ArchiveReview::hourOn()
{
    stepBy(3600);
}

void ArchiveReview::firstOfDay()
{
    // Works on the shown day's half-open range and does nothing on a day without pictures.
    if (const auto [first, last] = m_archive.dayRange(m_day); first < last)
        showPicture(first);
}

void ArchiveReview::lastOfDay()
{
    // last − 1 is the day's final picture, since the range is half-open.
    if (const auto [first, last] = m_archive.dayRange(m_day); first < last)
        showPicture(last - 1);
}

void ArchiveReview::previousAlarm()
{
    // With nothing shown, the search starts at the shown day's start.
    const PictureStamp from = currentStamp().value_or(PictureStamps::dayStart(m_day));
    // The alarm's stamp is mapped to the first archive picture at or after it, clamped to the last
    // picture.
    if (const auto alarm = ArchiveTimeline::previousAlarm(m_alarms, from, cycleMs()))
        showPicture(std::min(m_archive.lowerBound(*alarm), m_archive.size() - 1));
    else
        m_statusText->setText(QStringLiteral("これより前の異常はありません"));
}

void ArchiveReview::nextAlarm()
{
    const PictureStamp from = currentStamp().value_or(PictureStamps::dayStart(m_day));
    if (const auto alarm = ArchiveTimeline::nextAlarm(m_alarms, from, cycleMs()))
        showPicture(std::min(m_archive.lowerBound(*alarm), m_archive.size() - 1));
    else
        m_statusText->setText(QStringLiteral("これより後の異常はありません"));
}

void ArchiveReview::previousGap()
{
    // Gap searches work from an archive index, so they need a shown picture.
    if (!m_current)
        return;
    if (const auto gap = ArchiveTimeline::previousGap(m_archive, *m_current, cycleMs()))
        showPicture(*gap);
    else
        m_statusText->setText(QStringLiteral("これより前の欠落はありません"));
}

void ArchiveReview::nextGap()
{
    if (!m_current)
        return;
    if (const auto gap = ArchiveTimeline::nextGap(m_archive, *m_current, cycleMs()))
        showPicture(*gap);
    else
        m_statusText->setText(QStringLiteral("これより後の欠落はありません"));
}

void ArchiveReview::togglePlay()
{
    if (m_playTimer->isActive()) {
        stopPlay();
        return;
    }
    // Playing needs a shown picture with at least one after it.
    if (!m_current || *m_current + 1 >= m_archive.size())
        return;
    // The archive clock starts at the shown picture's time in milliseconds, paired with real time
    // 0 of the restarted play clock.
    m_playClock.start();
    m_anchorMs = m_archive.at(*m_current) * 1000;
    m_anchorReal = 0;
    m_shownReal = 0;
    m_play->setText(QStringLiteral("一時停止"));
    m_play->setAccessibleName(m_play->text());
    m_playTimer->start();
}

void ArchiveReview::stopPlay()
{
    // Only a stop of running playback queues the strip refresh, which then shows the picture
    // playback ended on.
    if (m_playTimer->isActive() && m_current)
        QTimer::singleShot(0, this, &ArchiveReview::showThumbnails); // catch up with the picture
    m_playTimer->stop();
    m_play->setText(QStringLiteral("再生"));
    m_play->setAccessibleName(m_play->text());
}

// Playback runs an archive clock at the chosen speed and shows, at each tick, the next picture
// once it is due. When more pictures are due than a tick's lateness explains (600x shows far
// more than 30 a second), those between are passed over for the latest. A gap is crossed after
// one second instead of at the archive's pace.
void ArchiveReview::playTick()
{
    // Reaching the last picture ends playback.
    if (!m_current || *m_current + 1 >= m_archive.size()) {
        stopPlay();
        return;
    }
    const qint64 now = m_playClock.elapsed();
    const PictureStamp shown = m_archive.at(*m_current);
    const PictureStamp next = m_archive.at(*m_current + 1);
    const qint64 speed = m_speedBox->currentData().toInt();
    // The archive time now due in milliseconds: anchored at stamp S, speed 60 and 500 ms of real
    // time give S×1000 + 30000, 30 s on.
    qint64 target = m_anchorMs + speed * (now - m_anchorReal);
    // When the next picture is not yet due, lies beyond a gap, and the shown one has been up for a
    // second, the clock jumps to the next picture's time and runs on from there.
    if (next * 1000 > target && ArchiveTimeline::isGap(shown, next, cycleMs()) &&
        now - m_shownReal >= 1000) {
        m_anchorMs = next * 1000;
        m_anchorReal = now;
        target = m_anchorMs;
    }
    // lowerBound of the next whole second counts the pictures stamped up to the target: a target
    // of S×1000 + 500 counts those stamped up to S.
    const size_t due = m_archive.lowerBound(target / 1000 + 1); // pictures up to the clock
    // Nothing newer than the shown picture is due yet.
    if (due == 0 || due - 1 <= *m_current)
        return;
    m_shownReal = now;
    // Two or fewer new pictures due step one at a time, more jump to the latest: with current 100,
    // due 103 shows 101, while due 110 shows 109.
    showPicture(due - 1 - *m_current <= kLateTolerance ? *m_current + 1 : due - 1);
}

void ArchiveReview::copyPicture()
{
    if (!m_current)
        return;
    // An empty size decodes the picture at its own full size for the clipboard.
    const QImage full = decodeFile(currentPath(), QSize());
    if (full.isNull()) {
        m_statusText->setText(QStringLiteral("この画像は表示できないためコピーできません"));
        return;
    }
    QApplication::clipboard()->setImage(full);
    m_statusText->setText(
        QStringLiteral("画像をコピーしました: %1").arg(QFileInfo(currentPath()).fileName()));
}

bool ArchiveReview::savePicture(const QString& targetHost)
{
    if (!m_current)
        return false;
    // The file is copied as it is, not decoded, so the saved picture keeps its bytes; a failure is
    // logged and shown in a box.
    if (const Outcome copied = SafeFile::copy(currentPath(), targetHost); !copied) {
        qCWarning(lcReview).noquote()
            << QStringLiteral("camera %1: saving a picture: %2").arg(m_camera).arg(copied.error);
        MessageBoxes::warning(this, kTitle,
                              QStringLiteral("画像を保存できませんでした。\n%1").arg(targetHost));
        return false;
    }
    m_statusText->setText(QStringLiteral("画像を保存しました: %1").arg(targetHost));
    return true;
}

void ArchiveReview::choosePictureFile()
{
    if (!m_current)
        return;
    // The dialog starts in the user's pictures folder with the picture's own file name.
    const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                              .filePath(QFileInfo(currentPath()).fileName());
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("画像の保存先"), start,
                                                        QStringLiteral("JPEG (*.jpg)"));
    if (!target.isEmpty())
        savePicture(target);
}

void ArchiveReview::chooseExportFile()
{
    // The suggested name is cam<camera>_<yyyyMMdd_HHmm>.mp4, taken from the shown picture's time,
    // or the day's start when nothing is shown.
    const QString name =
        QStringLiteral("cam%1_%2.mp4")
            .arg(m_camera)
            .arg(PictureStamps::toDateTime(currentStamp().value_or(PictureStamps::dayStart(m_day)))
                     .toString(QStringLiteral("yyyyMMdd_HHmm")));
    const QString start =
        QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath(name);
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("動画の保存先"), start,
                                                        QStringLiteral("MP4 (*.mp4)"));
    if (!target.isEmpty())
        startExport(Range(m_rangeBox->currentData().toInt()), target);
}

bool ArchiveReview::startExport(Range range, const QString& targetHost)
{
    // One export at a time; a request while one runs returns false.
    if (m_export)
        return false;
    TimePeriod period;
    const PictureStamp at = currentStamp().value_or(PictureStamps::dayStart(m_day));
    switch (range) {
    case Range::Selection:
        if (!m_timeline->selection()) {
            m_statusText->setText(QStringLiteral(
                "タイムラインで範囲を選んでください（Shift+ドラッグ、または Shift+矢印キー）"));
            return false;
        }
        period = *m_timeline->selection();
        break;
    case Range::Hour:
        // Floors the stamp to its hour; the double modulo keeps stamps below zero right: at = −100
        // gives ((−100 % 3600) + 3600) % 3600 = 3500, so from = −3600, while at = 7300 gives from
        // = 7200.
        period.from = at - ((at % 3600) + 3600) % 3600;
        period.to = period.from + 3600;
        break;
    case Range::Day:
        // The day holding the stamp, taken from the day's start for kDaySeconds.
        period.from = PictureStamps::dayStart(PictureStamps::dayOf(at));
        period.to = period.from + PictureStamps::kDaySeconds;
        break;
    }
    // Periods are half-open, so first == last means no picture falls in it.
    const auto [first, last] = m_archive.range(period.from, period.to);
    if (first == last) {
        m_statusText->setText(QStringLiteral("この範囲に画像がありません"));
        return false;
    }
    TimeLapseRequest request;
    request.camera = m_camera;
    request.folderHost = m_archive.folder();
    // The request carries copies of the stamps in range, not the archive index itself.
    request.pictures.assign(m_archive.stamps().begin() + qsizetype(first),
                            m_archive.stamps().begin() + qsizetype(last));
    request.targetHost = targetHost;
    request.framesPerSecond = m_fpsBox->value();
    request.burnTime = m_burnBox->isChecked();
    // Kept for exportDone, which names the file and opens its folder.
    m_exportTarget = targetHost;
    m_export = std::make_unique<TimeLapseExport>(std::move(request));
    connect(m_export.get(), &TimeLapseExport::progress, this, &ArchiveReview::exportProgress);
    connect(m_export.get(), &TimeLapseExport::finished, this, &ArchiveReview::exportDone);
    // The progress bar's maximum is the export's own total, as progress reports it.
    m_progress->setRange(0, m_export->total());
    m_progress->setValue(0);
    m_progressText->setText(QStringLiteral("0 / %1 枚").arg(m_export->total()));
    m_exportButton->setEnabled(false);
    m_cancelButton->setEnabled(true);
    // The clock feeds the remaining-time estimate in exportProgress.
    m_exportClock.start();
    m_export->start();
    return true;
}

void ArchiveReview::cancelExport()
{
    // Cancelling only asks the export to stop; exportDone still follows with its result.
    if (m_export)
        m_export->cancel();
}

void ArchiveReview::exportProgress(int done, int total)
{
    m_progress->setValue(done);
    const qint64 elapsed = m_exportClock.elapsed();
    // Remaining seconds from the average so far: 20 s for 100 of 400 pictures gives 20000 × 300 /
    // 100 / 1000 = 60 s; zero until the first picture is done.
    const qint64 left = done > 0 ? elapsed * (total - done) / done / 1000 : 0;
    m_progressText->setText(
        QStringLiteral("%1 / %2 枚  残り約 %3 秒").arg(done).arg(total).arg(left));
}

void ArchiveReview::exportDone(const TimeLapseResult& result)
{
    // release empties m_export, which allows a new export, while deleteLater deletes the object
    // once this slot has returned.
    m_export.release()->deleteLater(); // its thread has ended; this runs in its signal
    m_exportButton->setEnabled(true);
    m_cancelButton->setEnabled(false);
    m_progressText->setText(result.message);
    m_statusText->setText(result.message);
    const QString folder = QFileInfo(m_exportTarget).absolutePath();
    // A written file gets a box with a button that opens its folder, a failure a warning, and a
    // cancel only the status text.
    switch (result.status) {
    case TimeLapseResult::Status::Written:
        MessageBoxes::informationWithAction(
            this, kTitle, QStringLiteral("%1\n%2").arg(result.message, m_exportTarget),
            QStringLiteral("フォルダを開く"),
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        break;
    case TimeLapseResult::Status::Failed:
        MessageBoxes::warning(this, kTitle, result.message);
        break;
    case TimeLapseResult::Status::Cancelled:
        break;
    }
    emit exportFinished(result);
}

void ArchiveReview::pictureArchived(int camera, const QString& hostPath)
{
    if (camera != m_camera)
        return;
    const std::optional<PictureStamp> shown = currentStamp();
    // Each add returns whether that index took the file.
    const bool inArchive = m_archive.add(hostPath);
    // A poll in an alarm keeps the picture under the same name in the abnormality folder.
    const bool inAlarms =
        m_alarms.add(hostPath) ||
        m_alarms.add(m_alarms.folder() + QLatin1Char('/') + QFileInfo(hostPath).fileName());
    if (!inArchive && !inAlarms)
        return;
    // Inserting a picture before the shown one shifts the indexes, so the shown stamp is looked up
    // again.
    if (shown)
        m_current = m_archive.lowerBound(*shown); // an earlier name moves the shown one on
    // Only the shown folder's index decides which calendar days are marked.
    if (inArchive)
        markDays();
    // With nothing shown, a new archive picture is shown at once, its day and timeline built by
    // showPicture.
    if (!shown && inArchive) {
        showPicture(m_archive.size() - 1); // an empty archive got its first picture
        return;
    }
    // Otherwise the shown day's timeline is rebuilt to show the new picture or alarm.
    rebuildTimeline();
}

// The steps of the navigation keys; with Shift they stretch the export range too.
ArchiveReview::Step ArchiveReview::navigationStep(int key)
{
    // Keys map to the same member functions the navigation buttons call, so a key and its button
    // act alike.
    switch (key) {
    case Qt::Key_Left:
        return &ArchiveReview::previousPicture;
    case Qt::Key_Right:
        return &ArchiveReview::nextPicture;
    case Qt::Key_Up:
        return &ArchiveReview::minuteBack;
    case Qt::Key_Down:
        return &ArchiveReview::minuteOn;
    case Qt::Key_PageUp:
        return &ArchiveReview::hourBack;
    case Qt::Key_PageDown:
        return &ArchiveReview::hourOn;
    case Qt::Key_Home:
        return &ArchiveReview::firstOfDay;
    case Qt::Key_End:
        return &ArchiveReview::lastOfDay;
    default:
        return nullptr;
    }
}

// The range runs from its other end when the shown picture is one of its ends (the operator
// goes on stretching it), else from the shown picture, to the picture the step goes to.
void ArchiveReview::stretchRange(Step step)
{
    const std::optional<PictureStamp> shown = currentStamp();
    if (!shown)
        return;
    PictureStamp anchor = *shown;
    if (const std::optional<TimePeriod> range = m_timeline->selection()) {
        // The selection's last picture is to − 1: with a range from 100 to 161 and the shown
        // picture at 160, the range is stretched from 100.
        if (*shown == range->from)
            anchor = range->to - 1;
        else if (*shown == range->to - 1)
            anchor = range->from;
    }
    (this->*step)();
    // A step that moved nowhere still leaves the shown picture as the range's end.
    const PictureStamp at = currentStamp().value_or(*shown);
    // The + 1 keeps the end picture inside the half-open period.
    m_timeline->setSelection(TimePeriod{std::min(anchor, at), std::max(anchor, at) + 1});
}

void ArchiveReview::rangeChosen()
{
    const std::optional<TimePeriod> range = m_timeline->selection();
    if (!range) {
        m_statusText->setText(QStringLiteral("範囲の選択はありません"));
        return;
    }
    // The status counts the archive pictures inside the selection's half-open range.
    const auto [first, last] = m_archive.range(range->from, range->to);
    m_statusText->setText(QStringLiteral("%1（画像 %2 枚）")
                              .arg(TimelineView::selectionText(*range))
                              .arg(last - first));
}

void ArchiveReview::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Navigation keys act with or without Shift; with Shift they also stretch the export range.
    if (const Step step = navigationStep(event->key())) {
        if (shift)
            stretchRange(step);
        else
            (this->*step)();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
        if (m_timeline->selection())
            m_timeline->clearSelection();
        break;
    case Qt::Key_Space:
        togglePlay();
        break;
    case Qt::Key_A:
        shift ? previousAlarm() : nextAlarm();
        break;
    case Qt::Key_G:
        shift ? previousGap() : nextGap();
        break;
    case Qt::Key_Escape:
        close();
        break;
    default:
        // Copy and Save go by the platform's key sequences; anything else goes to QWidget
        // unaccepted, so a parent can still act on it.
        if (event->matches(QKeySequence::Copy))
            copyPicture();
        else if (event->matches(QKeySequence::Save))
            choosePictureFile();
        else
            QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ArchiveReview::closeEvent(QCloseEvent* event)
{
    // Playback stops and any export is told to cancel before the window closes.
    stopPlay();
    cancelExport(); // no one would see its end
    event->accept();
}
