/*
 * Builds a broker failure's text from status, code and detail, and tells which codes call for
 * enrolling again.
 */
#include "api/api_exception.h"

namespace vesk {

ApiException::ApiException(int status, QString error, QString detail)
    : VeskError(QString::number(status) + QLatin1Char(' ') + error + QStringLiteral(": ") + detail),
      _status(status), _error(std::move(error)), _detail(std::move(detail)) {}

bool ApiException::needsEnrollment() const {
    // Exact, case-sensitive matches; any other code gives false.
    return _error == QLatin1String("handshake_failed") || _error == QLatin1String("enrollment_required") ||
           _error == QLatin1String("re_registration_denied") || _error == QLatin1String("client_removed");
}

} // namespace vesk
