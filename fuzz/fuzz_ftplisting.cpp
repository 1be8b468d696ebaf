// What an FTP server sends back: the folder listing searched for the abnormality marker, and
// the reply lines whose codes and ends the transfer reads.
#include "FuzzSupport.h"
#include "core/monitor/Archive.h"
#include "core/transfer/TransferParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    const QString listing = TransferParsers::decodeResponseText(bytes);
    if (Module1::listingHasMarker(listing) != listing.contains(QLatin1String("IjyouFile.txt")))
        qFatal("the marker check disagrees with the listing");
    for (const QByteArray& line : bytes.split('\n')) {
        TransferParsers::isFinalReplyLine(line + '\n');
        TransferParsers::replyCode(line);
    }
    return 0;
}
