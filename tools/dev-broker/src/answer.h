// An HTTP answer as the broker sends it, and the envelope helpers every endpoint uses.
#pragma once

#include "dev_broker.h"

#include <QByteArray>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk::dev {

struct Answer {
    int status = 200;
    QByteArray reason; // empty: the standard phrase
    QByteArray contentType = "application/json";
    QByteArray body;
    std::optional<qint64> cutAfter; // stop after this many body bytes and close
};

// The standard reason phrase of an HTTP status ("Unknown" for one without).
QByteArray reasonPhrase(int status);

QByteArray jsonBytes(const Json& value);

// {"ok": true} followed by the given fields.
Answer okAnswer(const Json& fields = Json::object());
// {"ok": false, "error": code, "message": message}.
Answer errorAnswer(int status, const std::string& code, const std::string& message);

// Thrown by an endpoint to refuse a request; the router turns it into its answer.
class Refusal : public std::runtime_error {
public:
    Refusal(int status, const std::string& code, const std::string& message)
        : std::runtime_error(message), answer(errorAnswer(status, code, message)) {}
    Answer answer;
};

} // namespace vesk::dev
