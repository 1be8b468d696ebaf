#pragma once

#include "core/settings/MonitorState.h"

#include <QObject>
#include <memory>

class ArchiveReview;
class Multi;
class WindowPlaces;
class frmMain;

// Owns the program state and the station's windows and connects them: who opens whom, who
// enables whom again, and the end of the program. The windows stay top-level, so disabling
// one never disables another.
class Station final : public QObject
{
    Q_OBJECT
public:
    Station();
    ~Station() override;

    // Shows the main window and tells the operator what start-up found.
    void start(bool run, bool multi);

    // Ends the program the way the close box of the window in view does: a poll under way
    // finishes (or hits its time limit) first, then every timer stops and the windows close.
    // An open camera control window is closed first, as its Close button does, once a command
    // waiting there has been cancelled and has returned.
    void requestEnd();

    MonitorState& state() { return m_state; }
    frmMain* mainWindow() const { return m_main.get(); }
    // The multi-camera window while it is loaded, else null.
    Multi* multiWindow() const { return m_multi.get(); }
    // The archive review window once opened, else null.
    ArchiveReview* reviewWindow() const { return m_review.get(); }

signals:
    void finished();

private:
    void endProgram();

    // The multi-camera window is loaded on its first use, created hidden, and unloaded on the
    // way back to the single-camera view, which stops its cameras.
    Multi& loadMulti();
    void hideMulti();
    void showMulti();
    void returnToSingleScreen();
    void openSettings();
    void openReview(int camera);

    MonitorState m_state;
    bool m_ending = false;
    bool m_endAfterControl = false;         // the end waits for the control window's closing
    std::unique_ptr<WindowPlaces> m_places; // from the start on; the windows' places are kept
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<Multi> m_multi;
    std::unique_ptr<ArchiveReview> m_review;
};
