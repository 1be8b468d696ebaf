#pragma once

#include <QSize>
#include <QString>
#include <array>

class QLabel;
struct PollOutcome;
class QLineEdit;

// What a poll shows in a window, the same in the main window and in each multi-camera pane.
namespace PollDisplay {

// Loads a picture file (a station path) into a picture control, stretched to the control's
// size when it scales its contents. False when the file cannot be read as a picture: the
// control keeps what it showed. A file whose bytes equal those the control shows at its
// present size is not decoded again.
bool loadPicture(QLabel* image, const QString& stationPath);
// The same for a picture's bytes.
bool showPicture(QLabel* image, const QByteArray& bytes);
// The picture a poll fetched: from the bytes it holds, else from its display file.
bool showPolledPicture(QLabel* image, const PollOutcome& outcome);
// Shows in `image` the picture `shown` shows, without decoding it again, when both controls
// have the same size (else false, and `image` keeps what it showed). The two share the
// picture's memory.
bool sharePicture(const QLabel* shown, QLabel* image);
// Empties a picture control: what lies beneath shows again.
void clearPicture(QLabel* image);
// Lets a picture control under captions paint its picture on the user-interface thread alone.
// Qt 6.4's raster engine hands a picture blended through a clip of more than 95 spans (the
// captions over the picture cut its rows into pieces) to two threads of its pool and waits
// for them, at every new picture; drawn in bands of a few rows, it is blended in place, to
// the same pixels.
void paintInBands(QLabel* image);

// The communication-error notice's captions.
inline const QString kCommunicationError = QStringLiteral("通信エラ－");
inline const QString kNoConnection = QStringLiteral("接続先のPCとの通信ができません。");
inline const QString kRetryCaption = QStringLiteral("リトライ回数=");

// The failure count box and the communication-error notice (kCommunicationError,
// kNoConnection, kRetryCaption and the limit) of one camera's picture. The notice's boxes get
// their captions when it is shown: while hidden they hold no text, so a window whose notice
// never shows lays out and measures none of it.
class FailureNotice
{
public:
    FailureNotice() = default;
    FailureNotice(QLineEdit* count, const std::array<QLineEdit*, 4>& notice);

    // Shows the count of consecutive failures.
    void showCount(qint16 count);
    void hideCount();
    // The retry limit was reached: the notice with the limit replaces the count. A fault that
    // is not the network's (heading and message, see PollFault) takes the place of the
    // communication-error captions, so the operator reads what is wrong.
    void showRetryStop(qint16 retryLimit, const QString& heading = {}, const QString& message = {});
    // Run again: count and notice go.
    void hideAll();

private:
    QLineEdit* m_count = nullptr;
    std::array<QLineEdit*, 4> m_notice{}; // the last box holds the limit
};

} // namespace PollDisplay
