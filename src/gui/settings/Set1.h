#pragma once

#include "core/settings/MonitorState.h"

#include <QWidget>
#include <array>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

// The window in which the operator edits one camera's settings and saves them to that
// camera's settings file. It edits camera Edit_Camera_No (1-4), which the opener sets before
// creating it, and refills from the state at each opening.
//
// It is always a top-level window, even with a parent: the opener disables itself while the
// window is open, and a disabled parent would disable this window too. It deletes itself when
// it closes (Qt::WA_DeleteOnClose); hold it in a QPointer if you need to know it is gone.
class Set1 final : public QWidget
{
    Q_OBJECT
public:
    explicit Set1(MonitorState& state, QWidget* parent = nullptr);

signals:
    // A save asks to show or hide the camera's shooting place and time captions in the
    // multi-camera window (Label1(camera), Label2(camera)).
    void captionVisibilityChanged(int camera, bool visible);
    // The window ends: after a save (true) or a cancel (false); closing it through the
    // window frame or with Escape is a cancel. The opener enables its windows again.
    void finished(bool saved);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A text box and the field of CameraSettings it edits.
    struct TextField
    {
        QLineEdit* box = nullptr;
        QString CameraSettings::*field = nullptr;
    };

    // Building the window.
    void createControls();
    QGroupBox* createLanFrame();
    QGroupBox* createFtpFrame();
    QGroupBox* createShootingFrame();
    QGroupBox* createSelectionFrame();
    QLineEdit* addBox(QGroupBox* frame, const char* name, const QString& label,
                      const QString& accessibleName = QString());
    QLineEdit* addDownloadBox(QGroupBox* frame, const char* name, const QString& what);
    void addUnit(QLineEdit* box, const QString& unit);
    void fitToScreen();
    void setPlaceholders();
    void orderTabs();

    // Handlers.
    void Form_Load();
    void Option1_Click(int index);
    void Command1_Click();
    void Command2_Click();

    // The camera as the boxes would leave it, or nothing after telling the operator why not.
    std::optional<CameraSettings> editedCamera();
    bool refuseUnstorable(const CameraSettings& camera);
    void refuse(QLineEdit* box, const QString& message);
    void warnIfUncapped(const QString& size);
    void offerMissingFolder(const QLineEdit* box, const QString& folder);
    std::array<TextField, 16> textFields() const;
    void end(bool saved);

    MonitorState& m_state;
    const int m_cameraNo;
    qint16 m_itSelect = 0; // the transport chosen in the window, stored by the save
    bool m_ended = false;
    bool m_fitted = false;
    QScrollArea* m_scroll = nullptr;

    // Controls, named as the operator's manual names them.
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text16 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLineEdit* Text15 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QLineEdit* Text12 = nullptr;
    QLineEdit* Text13 = nullptr;
    QLineEdit* Text5 = nullptr;
    QLineEdit* Text6 = nullptr;
    QLineEdit* Text7 = nullptr;
    QLineEdit* Text8 = nullptr;
    QLineEdit* Text10 = nullptr;
    QLineEdit* Text11 = nullptr;
    QLineEdit* Text14 = nullptr;
    QLineEdit* Text9 = nullptr;
    QLineEdit* TextURL = nullptr;
    QGroupBox* Frame5 = nullptr;
    QCheckBox* Check6 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLineEdit* Text4 = nullptr;
    QGroupBox* Frame4 = nullptr;
    std::array<QRadioButton*, 2> Option1{};
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
};
