// The failure of any broker call: the HTTP status (0 when no answer arrived), a code and a detail text.
#pragma once

#include "async/vesk_error.h"

#include <QString>

namespace vesk {

class ApiException : public VeskError {
public:
    // Its text, message() and what(), is "<status> <error>: <detail>".
    ApiException(int status, QString error, QString detail);

    int status() const { return _status; }
    const QString& error() const { return _error; }
    // The server's (or the client's own) text alone, without status and code.
    const QString& detail() const { return _detail; }
    // The codes that mean this machine must enrol again.
    bool needsEnrollment() const;

private:
    int _status;
    QString _error;
    QString _detail;
};

} // namespace vesk
