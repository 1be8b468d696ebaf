#pragma once

#include <QString>

// Result of an operation that either works or fails with a message for the operator.
struct Outcome
{
    QString error; // empty when it worked

    static Outcome success() { return {}; }
    static Outcome failure(QString message) { return {std::move(message)}; }
    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};
