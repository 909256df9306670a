#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace vesk {

// The base of every failure the application raises. It carries the one human-readable message of the
// failure; what() is that message in UTF-8. Areas derive their own kinds from it (ApiException,
// RfbClosed, TimeoutError, ...) so that a caller can catch "any failure of ours" in one place.
class VeskError : public std::exception {
public:
    explicit VeskError(const QString& message) : _message(message), _utf8(message.toUtf8()) {}

    const char* what() const noexcept override { return _utf8.constData(); }
    const QString& message() const noexcept { return _message; }

private:
    QString _message;
    QByteArray _utf8;
};

} // namespace vesk
