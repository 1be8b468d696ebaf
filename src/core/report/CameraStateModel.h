#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <vector>

struct StationEvent;

// What the station knows of one camera at this moment, as a control room reads it.
struct CameraState
{
    bool monitoring = false;             // a window polls it
    QDateTime lastPoll;                  // its last successful poll, invalid before the first
    QDateTime lastPicture;               // when its last archived picture was taken by a poll
    QString picture;                     // that picture's file name in the archive
    int failures = 0;                    // failed polls in a row
    int retryLimit = 0;                  // the settings' limit for them
    bool communicationErrorStop = false; // the retry limit stopped it
    bool alarm = false;                  // the site reports an abnormality
    QString place;                       // shooting place (point file, else the settings)
    QString shotTime;                    // shooting time from the point file
    bool internet = false;               // reached over the Internet, else over the LAN

    // Its last poll succeeded and nothing stopped it since.
    bool connected() const
    {
        return lastPoll.isValid() && failures == 0 && !communicationErrorStop;
    }
    bool operator==(const CameraState&) const = default;
    // Equal but for what every successful poll moves (its time and picture).
    bool samePollAside(const CameraState& other) const
    {
        CameraState polled = other;
        polled.lastPoll = lastPoll;
        polled.lastPicture = lastPicture;
        polled.picture = picture;
        return polled == *this;
    }
};

// The four cameras' states, kept from the station's events alone (and the settings a save
// changes). The main window polls one camera at a time: a camera it polls counts as monitored
// until that window's monitoring stops; a multi-camera view's camera counts from its own
// start to its own stop.
class CameraStateModel
{
public:
    // Applies one event; the cameras whose state changed, in order.
    std::vector<int> apply(const StationEvent& event);
    // The settings' side of a camera; true when that changed its state.
    bool setSettings(int camera, bool internet, int retryLimit, const QString& place);

    const CameraState& camera(int number) const { return m_cameras.at(index(number)).state; }

private:
    struct Camera
    {
        CameraState state;
        bool byMain = false;  // polled by the main window's running monitoring
        bool byMulti = false; // running in the multi-camera view
    };

    static size_t index(int number) { return static_cast<size_t>(number - 1); }
    void applyPoll(Camera& camera, const StationEvent& event);
    void setMonitoring(Camera& camera);
    std::vector<int> mainStopped();

    std::array<Camera, 4> m_cameras;
    bool m_mainRunning = false;
};
