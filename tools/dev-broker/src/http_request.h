// Reads HTTP/1.x requests out of the bytes one connection delivers: the request line, the header fields
// and a body of the length the request states. That is all any client of the broker sends; whatever else
// arrives (a malformed head, a chunked body, a request past the size limits) is a refusal, after which
// the reader takes nothing more, since the rest of the stream cannot be framed. Plain data, no Qt objects.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>
#include <string>
#include <variant>

namespace vesk::dev {

struct HttpRequest {
    QByteArray method;
    QByteArray target;                            // as received: "/path?query"
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as the client spelt them
    QByteArray body;
    bool closeAfter = false; // "connection: close", or HTTP/1.0 without keep-alive
};

struct HttpRefusal {
    int status;
    std::string code;
    std::string message;
};

class RequestReader {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

    void append(const QByteArray& bytes);
    // The next complete request, the refusal that ends the stream, or nothing until more bytes arrive.
    std::variant<std::monostate, HttpRequest, HttpRefusal> next();

private:
    struct Head {
        HttpRequest request;
        qsizetype bodyBytes = 0;
    };
    std::variant<Head, HttpRefusal> parseHead(qsizetype headEnd) const;

    QByteArray _buffer;
    std::optional<Head> _head; // the head of the request whose body is still arriving
    bool _refused = false;
};

} // namespace vesk::dev
