#pragma once

#include <QString>

// Reads the text of a completed FTP command in pieces of 1024 characters until a piece comes
// back empty. The first piece is always taken and a second one always asked for, so an empty
// response costs two reads and a response of exactly one piece is followed by an empty one.
// The transfer component caps a response, so the loop ends even on a server that never stops.
template <typename NextChunk> QString readWholeResponse(NextChunk nextChunk)
{
    QString text;
    QString chunk = nextChunk(1024);
    do {
        text += chunk;
        chunk = nextChunk(1024);
    } while (!chunk.isEmpty());
    return text;
}
