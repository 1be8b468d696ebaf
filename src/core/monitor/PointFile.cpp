#include "core/monitor/PointFile.h"

#include "core/common/RecordFile.h"
#include "core/platform/Paths.h"
#include "core/platform/SafeFile.h"

namespace PointFile {

std::optional<ShootingInfo> read(const QString& stationPath, QString* error)
{
    QByteArray bytes;
    if (Outcome read = SafeFile::readStart(Paths::toHost(stationPath), kMaxBytes, &bytes); !read) {
        *error = read.error;
        return std::nullopt;
    }
    return parse(bytes, stationPath, error);
}

std::optional<ShootingInfo> parse(const QByteArray& bytes, const QString& name, QString* error)
{
    // The text is only shown: a stray byte shows as a replacement character rather than
    // failing a poll whose picture arrived.
    RecordReader reader(bytes.left(kMaxBytes), RecordReader::Decoding::Lenient);
    RecordField fields[4];
    for (RecordField& field : fields) {
        field = reader.readText();
        if (!field.ok()) {
            *error = QStringLiteral("%1, line %2: %3").arg(name).arg(field.line).arg(field.error);
            return std::nullopt;
        }
    }
    return ShootingInfo{fields[1].value, fields[3].value};
}

QString localPath(int camera)
{
    return Paths::join(QString::fromLatin1(Paths::kStationFolder),
                       QStringLiteral("cam%1\\point.txt").arg(camera));
}

} // namespace PointFile
