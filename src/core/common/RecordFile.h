#pragma once

#include "core/common/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The line syntax shared by every text file the station reads and writes (settings files,
// shooting information, command and answer files): comma-separated fields, text values in
// double quotes, integers bare, CR LF line ends, CP932. Fields are read one after another
// across lines; only a field's position decides what it fills. There is no escape: a quoted
// value ends at the next double quote.

// One field as read, or why it could not be read.
struct RecordField
{
    QString value;
    int line = 0;  // 1-based line the field starts on
    QString error; // empty when the field was read
    bool ok() const { return error.isEmpty(); }
};

class RecordReader
{
public:
    // Strict: a line that is not CP932 cannot be read. Lenient: each byte that is not CP932
    // reads as the replacement character U+FFFD, for text that is only shown.
    enum class Decoding { Strict, Lenient };

    explicit RecordReader(const QByteArray& bytes, Decoding decoding = Decoding::Strict);

    // The next field; a field past the end of the file, or on a line that is not CP932,
    // is an error naming the line.
    RecordField readText();
    // The next field as a 16-bit integer (decimal digits, optional sign, quoted or not).
    RecordField readInt16(qint16* out);

    // True once every line has been read.
    bool atEnd() const { return m_line >= static_cast<int>(m_lines.size()); }
    // Goes on at the start of the next line (past one that is not CP932, which a read of a
    // field leaves the reader on).
    void skipLine()
    {
        ++m_line;
        m_col = 0;
    }

private:
    std::vector<std::optional<QString>> m_lines; // nullopt: undecodable line
    int m_line = 0;                              // index of the current line
    int m_col = 0;
};

class RecordWriter
{
public:
    void addText(const QString& label, const QString& value);
    void addInt(const QString& label, int value);
    // Lines that carry the value first and a label second (the command file).
    void addValueFirst(const QString& value, const QString& label);
    void addValueFirst(int value, const QString& label);

    // The file's bytes: CP932 with CR LF; an error names a line with a character that has
    // no CP932 form.
    Outcome encode(QByteArray* out) const;

    static QString quoted(const QString& text);

private:
    QStringList m_lines;
};
