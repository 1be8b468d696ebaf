// The record reader every text file of the station goes through, field by field as texts
// and as 16-bit integers, to the end of the file and past it.
#include "FuzzSupport.h"
#include "core/common/RecordFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);
    RecordReader texts(bytes);
    RecordReader numbers(bytes);
    for (int field = 0; field < 64; ++field) {
        qint16 value = 0;
        const bool more = texts.readText().ok();
        const bool number = numbers.readInt16(&value).ok();
        if (!more && !number)
            break;
    }
    return 0;
}
