#pragma once

#include "core/review/ArchiveIndex.h"
#include "core/review/ArchiveTimeline.h"
#include "core/review/TimeLapseExport.h"
#include "core/settings/MonitorState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class PicturePane;
class TimelineView;

// "画像履歴": the archive of one camera looked back at. A calendar marks the days that hold
// pictures, the day's timeline shows the pictures a minute, gaps, alarm periods and the event
// log's events, and the picture at a time is shown with thumbnails around it, stepped through
// by picture, minute, hour, day, alarm and gap, or played back at 1x to 600x. A range becomes
// an MP4 time-lapse clip on a thread of its own. The window only reads the archive (names,
// then the pictures shown), so monitoring goes on as before while it is open.
class ArchiveReview final : public QWidget
{
    Q_OBJECT
public:
    enum class Folder { Archive, Alarm };

    explicit ArchiveReview(const MonitorState& state, QWidget* parent = nullptr);
    ~ArchiveReview() override;

    // Shows the camera's archive folder, on the newest picture.
    void openCamera(int camera);
    void showFolder(int camera, Folder folder);

    // The picture shown (nothing when the archive or the chosen day is empty).
    std::optional<PictureStamp> currentStamp() const;
    QString currentPath() const;
    const ArchiveIndex& archive() const { return m_archive; }
    QDate day() const { return m_day; }
    void goToDay(QDate day);
    void goToTime(PictureStamp stamp);

    // The time-lapse export of a range to a file (the button asks the operator for the file).
    enum class Range { Selection, Hour, Day };
    bool startExport(Range range, const QString& targetHost);
    void cancelExport();
    bool exporting() const { return m_export != nullptr; }
    // The shown picture as a file elsewhere (the button asks for the file).
    bool savePicture(const QString& targetHost);

public slots:
    // The station archived a picture (a poll's event): it joins the index and the timeline at
    // once, and the abnormality folder's index when the poll kept it there too.
    void pictureArchived(int camera, const QString& hostPath);

signals:
    void pictureShown(PictureStamp stamp);
    void exportFinished(const TimeLapseResult& result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* createSourceColumn();
    QWidget* createViewer();
    QWidget* createNavigation();
    QWidget* createExport();
    QPushButton* navButton(const QString& caption, const QString& keyName, const char* name,
                           void (ArchiveReview::*step)());

    void rescan();
    void markDays();
    void rebuildTimeline();
    void showPicture(std::optional<size_t> index);
    void showName(const QString& name);
    void showThumbnails();
    QImage thumbnail(size_t index);
    int cycleMs() const;
    QString folderHost(Folder folder) const;

    // The steps of the buttons and keys.
    void previousPicture();
    void nextPicture();
    void minuteBack();
    void minuteOn();
    void hourBack();
    void hourOn();
    void firstOfDay();
    void lastOfDay();
    void previousAlarm();
    void nextAlarm();
    void previousGap();
    void nextGap();
    void togglePlay();
    void stopPlay();
    void playTick();
    void copyPicture();
    void choosePictureFile();
    void chooseExportFile();
    void exportProgress(int done, int total);
    void exportDone(const TimeLapseResult& result);
    void stepBy(PictureStamp seconds);
    // The export range from the keyboard: a navigation key with Shift.
    using Step = void (ArchiveReview::*)();
    static Step navigationStep(int key);
    void stretchRange(Step step);
    void rangeChosen();

    const MonitorState& m_state;
    int m_camera = 1;
    Folder m_folder = Folder::Archive;
    ArchiveIndex m_archive;
    ArchiveIndex m_alarms;
    QDate m_day;
    std::optional<size_t> m_current;
    QHash<PictureStamp, QImage> m_thumbnails;

    QComboBox* m_cameraBox = nullptr;
    QComboBox* m_folderBox = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QComboBox* m_spanBox = nullptr;
    TimelineView* m_timeline = nullptr;
    PicturePane* m_view = nullptr;
    QLabel* m_timeText = nullptr;
    QLabel* m_nameText = nullptr;
    QLabel* m_dayText = nullptr;
    QLabel* m_statusText = nullptr;
    std::array<QToolButton*, 7> m_thumbs{};
    std::array<std::optional<size_t>, 7> m_thumbAt{}; // the picture each thumbnail shows
    QPushButton* m_play = nullptr;
    QComboBox* m_speedBox = nullptr;
    QComboBox* m_rangeBox = nullptr;
    QSpinBox* m_fpsBox = nullptr;
    QCheckBox* m_burnBox = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;

    QTimer* m_playTimer = nullptr;
    QTimer* m_stripTimer = nullptr;
    QElapsedTimer m_stripClock; // since the thumbnails were last brought up to date
    QElapsedTimer m_playClock;
    qint64 m_anchorMs = 0;   // archive time (ms of stamps) at m_anchorReal
    qint64 m_anchorReal = 0; // m_playClock's ms when playback was anchored
    qint64 m_shownReal = 0;  // m_playClock's ms when the last picture was shown
    std::unique_ptr<TimeLapseExport> m_export;
    QElapsedTimer m_exportClock;
    QString m_exportTarget;
};
