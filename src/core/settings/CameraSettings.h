#pragma once

#include <QString>
#include <QtGlobal>

// One camera's settings (lines of its settings file) and its run-time values.
struct CameraSettings
{
    QString Image_Addr;         // local file that holds the camera's latest picture
    QString WEBCAM_Addr;        // remote picture name (Internet)
    QString WEBCAM_Point;       // remote shooting-information name (Internet)
    QString CAM_Addr;           // LAN path of the site's picture
    QString CAM_Point;          // LAN path of the site's shooting information
    qint16 Cycle_Time = 0;      // poll period in milliseconds
    qint16 Retry_limit = 0;     // consecutive failed polls that stop monitoring
    qint16 IT_select = 0;       // 0 LAN, 1 Internet
    qint16 Point_en = 0;        // 1: fetch and show the shooting information
    QString SaveFilePass;       // archive folder
    QString SaveFileSize;       // archive cap in MByte, decimal text
    QString SaveIjyouFilePath;  // abnormality picture folder
    QString SaveIjyouFileSize;  // its cap in MByte (stored, not used by the polls)
    QString IjyouTutirmtDir;    // LAN abnormality notification folder (stored and edited only)
    QString IjyouTutirmtDirFTP; // remote folder of the camera's files on the site's server
    QString IjyouTutiFTPName;   // FTP host, optionally host:port
    QString IjyouTutiFTPUser;
    QString IjyouTutiFTPPass; // plain in memory, scrambled in the file
    QString Cam_Com_Addr;     // site folder of the command and answer files
    QString OpenURLPass;      // web address of the site's server

    // Run-time values, held by no file.
    qint16 Retry_Count = 0;
    QString Shot_Point;
    QString Shot_Time;
    qint16 CAM_width = 0;
    qint16 CAM_height = 0;

    bool operator==(const CameraSettings&) const = default;
};
