// The command file and the answer file as a site hands them back: the lock check on the first
// line and the answer check against a command sent.
#include "FuzzSupport.h"
#include "core/control/CommandFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    QString why;
    CommandFiles::readFirstLine(bytes, &why);
    CommandFiles::Answer answer;
    CommandFiles::checkAnswer(bytes, QStringLiteral("2026/12/13 03:04:05"),
                              QStringLiteral("EVI-D30"), 1, &answer, &why);
    CommandFiles::parseCommandTime(QString::fromLatin1(bytes));
    return 0;
}
