#pragma once

#include <QDate>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

// The operator's event log: every event worth accounting for afterwards (monitoring started
// or stopped, an outage and its end, alarms, deletions, saves, camera commands) is one line
// in a daily UTF-8 file under the station folder's log/ ("2026-12-12.log"), starting with the
// local time in ISO 8601, and the same line goes to the journal through a logging category.
// A day's file is deleted once it is more than the retention days old (0 keeps them all).
class EventLogFile
{
public:
    EventLogFile(const QString& folder, int retentionDays);

    // Appends one line for the given time. A line is written whole or not at all (a full
    // disk leaves the file as it was); false with a warning on the platform category when the
    // line could not be written. A folder that is a link (or below one) is never written
    // into: the line then reaches the journal only, which is said once.
    bool append(const QDateTime& when, const QString& text);

    QString fileFor(QDate day) const;
    // Deletes the day files older than the retention allows; other files are left alone.
    void prune(QDate today) const;

private:
    QString m_folder;
    int m_retentionDays;
    QDate m_prunedFor;          // pruning runs on the first line of each day
    bool m_refusalSaid = false; // a folder that cannot be used is reported once
};

namespace EventLog {

inline constexpr int kDefaultRetentionDays = 90;

// Starts writing the day files, keeping them for the given days. The station opens its log
// when it starts; until then (a window or cycle tested alone) events go to the category only.
void open(int retentionDays);
int retentionDays();
// The log folder of the current station root.
QString folder();

// One event: to the category (information or warning) and to today's file. The category
// is passed as the cycles pass it: lcMonitor(), lcMulti(), ...
void note(const QLoggingCategory& category, const QString& text);
void warn(const QLoggingCategory& category, const QString& text);
// To today's file only, for an event whose journal line the caller has written in its own words.
void record(const QString& text);

} // namespace EventLog
