// The failure of any broker call: the HTTP status (0 when no answer arrived), a code and a message.
#pragma once

#include "async/vesk_error.h"

#include <QString>

namespace vesk {

class ApiException : public VeskError {
public:
    // Its text is "<status> <error>: <message>".
    ApiException(int status, QString error, QString message);

    int status() const { return _status; }
    const QString& error() const { return _error; }
    // The server's (or the client's own) message; the whole text is what().
    const QString& message() const { return _message; }
    // The codes that mean this machine must enrol again.
    bool needsEnrollment() const;

private:
    int _status;
    QString _error;
    QString _message;
};

} // namespace vesk
