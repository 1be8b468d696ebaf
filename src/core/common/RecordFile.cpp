/*
 * Reads and writes the comma-separated, CP932, CR LF record format. RecordReader splits the bytes
 * into lines and decodes every line up front, keeping nullopt for a line strict decoding rejects.
 * It then hands out fields one at a time with a line and column cursor, and readInt16 builds on
 * readText. RecordWriter stores each record as a finished text line and converts them all only in
 * encode, stopping at the first line that has no CP932 form.
 */
#include "core/common/RecordFile.h"

#include "core/platform/TextCodec.h"

#include <limits>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

RecordReader::RecordReader(const QByteArray& bytes, Decoding decoding)
{
    // "a\r\nb\r\n" splits into "a\r", "b\r" and "": the empty last piece is dropped, and an empty
    // file leaves no lines at all, so its first read is an error.
    QList<QByteArray> raw = bytes.split('\n');
    if (!raw.isEmpty() && raw.last().isEmpty())
        raw.removeLast(); // the line end of the last line starts no new line
    m_lines.reserve(raw.size());
    for (QByteArray& line : raw) {
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines.push_back(decoding == Decoding::Lenient ? TextCodec::fromCp932Lenient(line)
                                                        : TextCodec::fromCp932(line));
    }
}

RecordField RecordReader::readText()
{
    RecordField field;
    field.line = m_line + 1;
    // The error does not move the cursor, so every later read reports the same past-the-end line.
    if (m_line >= static_cast<int>(m_lines.size())) {
        field.error = QStringLiteral("the file ends before this line");
        return field;
    }
    // The cursor stays on the undecodable line; the caller must call skipLine to get past it,
    // otherwise each read fails the same way.
    if (!m_lines[m_line]) {
        field.error = QStringLiteral("the line is not Shift-JIS (CP932) text");
        return field;
    }
    const QString& text = *m_lines[m_line];
    int col = m_col;
    while (col < text.size() && isBlank(text[col]))
        ++col;
    // Leading blanks are skipped for both forms; a quote with no closing quote takes the rest of
    // the line, e.g. `"abc` gives abc.
    if (col < text.size() && text[col] == QLatin1Char('"')) {
        const int close = text.indexOf(QLatin1Char('"'), col + 1);
        const int end = close < 0 ? text.size() : close;
        field.value = text.mid(col + 1, end - col - 1);
        col = close < 0 ? text.size() : close + 1;
        // Anything between the closing quote and the next comma is not part of the field.
        const int comma = text.indexOf(QLatin1Char(','), col);
        col = comma < 0 ? text.size() : comma;
    } else {
        const int comma = text.indexOf(QLatin1Char(','), col);
        const int end = comma < 0 ? text.size() : comma;
        field.value = text.mid(col, end - col);
        // Only an unquoted value loses trailing blanks; inside quotes, blanks are kept.
        while (!field.value.isEmpty() && isBlank(field.value.back()))
            field.value.chop(1);
        col = end;
    }
    // "a," gives a, then an empty field at the end of the same line, and only then the next line.
    if (col < text.size()) {
        m_col = col + 1; // past the comma; the next field is on the same line
    } else {
        ++m_line; // the line end ends the field
        m_col = 0;
    }
    return field;
}

RecordField RecordReader::readInt16(qint16* out)
{
    RecordField field = readText();
    if (!field.ok())
        return field;
    bool ok = false;
    const QString digits = field.value.trimmed();
    const qlonglong value = digits.toLongLong(&ok);
    // An empty or blank field is rejected even though readText succeeded; on any error *out is
    // left untouched.
    if (!ok || digits.isEmpty()) {
        field.error = QStringLiteral("\"%1\" is not a whole number").arg(field.value);
    } else if (value < std::numeric_limits<qint16>::min() ||
               value > std::numeric_limits<qint16>::max()) {
        // E.g. "40000" parses as a number but is refused here.
        field.error = QStringLiteral("%1 is outside the range -32768 to 32767").arg(digits);
    } else {
        *out = static_cast<qint16>(value);
    }
    return field;
}

void RecordWriter::addText(const QString& label, const QString& value)
{
    m_lines << quoted(label) + QLatin1Char(',') + quoted(value);
}

void RecordWriter::addInt(const QString& label, int value)
{
    m_lines << quoted(label) + QLatin1Char(',') + QString::number(value);
}

void RecordWriter::addValueFirst(const QString& value, const QString& label)
{
    m_lines << quoted(value) + QLatin1Char(',') + quoted(label);
}

void RecordWriter::addValueFirst(int value, const QString& label)
{
    m_lines << QString::number(value) + QLatin1Char(',') + quoted(label);
}

Outcome RecordWriter::encode(QByteArray* out) const
{
    out->clear();
    // On failure, out already holds the bytes of the lines before the bad one.
    for (int i = 0; i < m_lines.size(); ++i) {
        const auto bytes = TextCodec::toCp932(m_lines[i]);
        if (!bytes)
            return Outcome::failure(
                QStringLiteral("line %1 holds a character that Shift-JIS (CP932) cannot store")
                    .arg(i + 1));
        out->append(*bytes);
        // Every line, the last included, ends in CR LF, which is what the reader's dropping of the
        // final empty piece expects.
        out->append("\r\n");
    }
    return Outcome::success();
}

QString RecordWriter::quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}
