/*
 * RequestReader turns a stream of bytes into HTTP/1.0 and 1.1 requests, one at a time. append
 * buffers bytes, and next returns nothing until a whole head and its content-length body are in.
 * It then returns the request, or a refusal, after which the reader takes no more. parseHead
 * checks the request line, each header and the length, and refuses chunked bodies. It decides from
 * the version and the Connection header whether the connection closes after this request.
 */
#include "http_request.h"

#include <algorithm>
#include <cstring>

namespace vesk::dev {
namespace {

// A field name or method: RFC 9110's token characters.
bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    });
}

bool hasControl(QByteArrayView text, bool tabAllowed) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tabs are allowed in header values but not in the request target; DEL counts as a control
        // character.
        return (u < 0x20 && !(tabAllowed && c == '\t')) || u == 0x7f;
    });
}

HttpRefusal malformed(const std::string& what) {
    return {400, "bad_request", what};
}

// Just past the empty line that ends the head, or -1 while that line has not come. Lines end in CRLF or
// in a bare LF.
qsizetype headEnd(const QByteArray& buffer) {
    qsizetype from = 0;
    while (true) {
        const qsizetype lf = buffer.indexOf('\n', from);
        if (lf < 0) return -1;
        // For example, "GET / HTTP/1.1\r\n\r\n" gives a first line of length 14. The next LF is at
        // 17 with '\r' at 16, so the length is 0 and 18 is returned.
        const qsizetype length = lf - from - (lf > from && buffer[lf - 1] == '\r' ? 1 : 0);
        if (length == 0) return lf + 1;
        from = lf + 1;
    }
}

QList<QByteArray> headLines(QByteArrayView head) {
    QList<QByteArray> lines;
    // Splitting on LF and dropping a trailing CR accepts both line ends. The empty pieces left by
    // the closing blank line are removed below.
    for (QByteArray line : head.toByteArray().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        lines.append(line);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool listsToken(const QByteArray& value, QByteArrayView token) {
    // Comma-separated, trimmed and case-insensitive: "Keep-Alive, Upgrade" lists keep-alive.
    const QList<QByteArray> items = value.split(',');
    return std::any_of(items.begin(), items.end(), [&](const QByteArray& item) {
        return item.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

void RequestReader::append(const QByteArray& bytes) {
    // After a refusal, incoming bytes are dropped.
    if (!_refused) _buffer.append(bytes);
}

std::variant<std::monostate, HttpRequest, HttpRefusal> RequestReader::next() {
    if (_refused) return std::monostate{};
    if (!_head) {
        // Empty lines before a request line are allowed and mean nothing.
        while (_buffer.startsWith("\r\n") || _buffer.startsWith('\n'))
            _buffer.remove(0, _buffer.startsWith('\n') ? 1 : 2);
        const qsizetype end = headEnd(_buffer);
        std::variant<Head, HttpRefusal> parsed =
            HttpRefusal{431, "too_large", "a request head may hold at most 64 KB"};
        // An incomplete head below the limit waits. Once the buffer passes the limit with no end
        // in sight, the 431 goes out.
        if (end < 0 && _buffer.size() <= kMaxHeadBytes) return std::monostate{};
        // The limit counts the head with its closing blank line.
        if (end >= 0 && end <= kMaxHeadBytes) parsed = parseHead(end);
        if (auto* refusal = std::get_if<HttpRefusal>(&parsed)) {
            _refused = true;
            // A refused stream cannot be resynchronized, so the buffer is dropped and every later
            // call returns nothing.
            _buffer.clear();
            return std::move(*refusal);
        }
        _head = std::move(std::get<Head>(parsed));
        // Only the head is removed; body bytes already received stay at the front of the buffer.
        _buffer.remove(0, end);
    }
    // The parsed head is kept across calls while the body is still arriving.
    if (_buffer.size() < _head->bodyBytes) return std::monostate{};
    HttpRequest request = std::move(_head->request);
    request.body = _buffer.left(_head->bodyBytes);
    // Bytes past the body stay buffered as the start of the next pipelined request.
    _buffer.remove(0, _head->bodyBytes);
    _head.reset();
    return request;
}

std::variant<RequestReader::Head, HttpRefusal> RequestReader::parseHead(qsizetype headEnd) const {
    const QList<QByteArray> lines = headLines(QByteArrayView(_buffer).first(headEnd));
    const QList<QByteArray> start = lines.value(0).split(' ');
    // Exactly three parts split on single spaces: a double space makes an empty part and is
    // refused.
    if (start.size() != 3 || !isToken(start[0]) || start[1].isEmpty() || hasControl(start[1], false))
        return malformed("the request line is not 'METHOD /path HTTP/1.1'");
    if (!start[1].startsWith('/')) return malformed("the request target is not a path");
    const QByteArray& version = start[2];
    const bool oneOne = version == "HTTP/1.1";
    if (!oneOne && version != "HTTP/1.0") {
        // A well-formed but other version such as HTTP/2.0 gets a 505; anything else in that place
        // is malformed.
        if (version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.')
            return HttpRefusal{505, "bad_version", "only versions 1.0 and 1.1 of HTTP are spoken here"};
        return malformed("the request line is not 'METHOD /path HTTP/1.1'");
    }

    Head head;
    head.request.method = start[0];
    head.request.target = start[1];
    std::optional<QByteArray> length;
    bool keepAlive = false;
    bool close = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line starting with space or tab would be an obsolete folded continuation, so it is
        // refused.
        if (line.startsWith(' ') || line.startsWith('\t') || colon < 0 || !isToken(line.left(colon)))
            return malformed("a header line is not 'name: value'");
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (hasControl(value, true)) return malformed("a header value holds a control character");
        // Any Transfer-Encoding is refused, since only content-length bodies are read.
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            return HttpRefusal{501, "not_implemented", "a request body must come with a content-length"};
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // At most 15 digits keeps the number within a long long. Repeated lengths must match
            // byte for byte, so "5" and "05" are refused.
            if (value.isEmpty() || value.size() > 15 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                (length && *length != value))
                return malformed("the content-length is not one number");
            length = value;
        }
        if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            close = close || listsToken(value, "close");
            keepAlive = keepAlive || listsToken(value, "keep-alive");
        }
        // Headers are kept in arrival order, duplicates included.
        head.request.headers.append({name, value});
    }
    // Without a content-length the body is empty.
    head.bodyBytes = length ? length->toLongLong() : 0;
    if (head.bodyBytes > kMaxBodyBytes)
        return HttpRefusal{413, "too_large", "a request may hold at most 32 MB"};
    // HTTP/1.1 closes only on "close". HTTP/1.0 closes unless keep-alive is listed, and close wins
    // when both are.
    head.request.closeAfter = close || (!oneOne && !keepAlive);
    return head;
}

} // namespace vesk::dev
