/*
 * Builds the example settings a new camera starts from, with the camera number put into every path
 * that names the camera, and the example start-up picture.
 */
#include "core/settings/DefaultSettings.h"

namespace DefaultSettings {

CameraSettings camera(int cameraNo)
{
    // The number becomes text once and every %1 takes it: camera 2's LAN picture path becomes
    // \\cam2\live3\live2.jpg.
    const QString n = QString::number(cameraNo);
    CameraSettings c;
    c.Image_Addr = QStringLiteral("c:\\zel\\vantix3\\cam%1\\live%1.jpg").arg(n);
    c.CAM_Addr = QStringLiteral("\\\\cam%1\\live3\\live%1.jpg").arg(n);
    c.CAM_Point = QStringLiteral("\\\\cam%1\\live3\\point.txt").arg(n);
    // The example polls once a second, stops after three failed polls in a row, fetches over the
    // LAN with shooting information, and leaves the Internet names and the password empty.
    c.Cycle_Time = 1000;
    c.Retry_limit = 3;
    c.IT_select = 0;
    c.Point_en = 1;
    c.SaveFilePass = QStringLiteral("c:\\zel\\vantex3\\cam%1").arg(n);
    c.SaveFileSize = QStringLiteral("5");
    c.SaveIjyouFilePath = QStringLiteral("c:\\zel\\vantex3\\cam%1\\ijyou").arg(n);
    c.SaveIjyouFileSize = QStringLiteral("5");
    c.IjyouTutirmtDir = QStringLiteral("cam%1").arg(n);
    c.IjyouTutirmtDirFTP = QStringLiteral("cam%1").arg(n);
    c.IjyouTutiFTPName = QStringLiteral("ftp.example.com");
    c.IjyouTutiFTPUser = QStringLiteral("dadivur");
    c.Cam_Com_Addr = QStringLiteral("\\\\zel%1\\live3").arg(n);
    c.OpenURLPass = QStringLiteral("http://www.example.com/");
    return c;
}

QString initialImage()
{
    return QStringLiteral("c:\\zel\\vantix3\\start.jpg");
}

} // namespace DefaultSettings
