#include "rfb/rfb_wire.h"

#include "async/vesk_error.h"

#include <QHashFunctions>
#include <QStringDecoder>
#include <algorithm>

namespace vesk {

RfbRect RfbRect::clampTo(int width, int height) const {
    // The intersection with the picture; for a rectangle that starts inside it this is the same as
    // limiting w to width - x, and a negative origin cannot reach outside either.
    auto clampAxis = [](int pos, int size, int limit, int& outPos, int& outSize) {
        const qint64 end = std::min<qint64>(qint64(pos) + std::max(0, size), std::max(0, limit));
        outPos = std::clamp(pos, 0, std::max(0, limit));
        outSize = int(std::max<qint64>(0, end - outPos));
    };
    RfbRect r;
    clampAxis(x, w, width, r.x, r.w);
    clampAxis(y, h, height, r.y, r.h);
    return r;
}

QString RfbRect::toString() const {
    return QString::number(w) % u'x' % QString::number(h) % u'@' % QString::number(x) % u',' %
           QString::number(y);
}

size_t qHash(const RfbRect& rect, size_t seed) noexcept {
    return qHashMulti(seed, rect.x, rect.y, rect.w, rect.h);
}

QString RfbEncoding::name(int encoding) {
    switch (encoding) {
    case raw:
        return QStringLiteral("Raw");
    case copyRect:
        return QStringLiteral("CopyRect");
    case hextile:
        return QStringLiteral("Hextile");
    case cursor:
        return QStringLiteral("Cursor");
    case lastRect:
        return QStringLiteral("LastRect");
    case desktopSize:
        return QStringLiteral("DesktopSize");
    default:
        return QStringLiteral("encoding ") % QString::number(encoding);
    }
}

const QByteArray& rfbVersion() {
    static const QByteArray line = QByteArrayLiteral("RFB 003.008\n");
    return line;
}

QString rfbVersionText(RfbView line) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(line.data(), qsizetype(line.size())));
    if (decoder.hasError()) throw VeskError(QStringLiteral("the peer's version line is not valid UTF-8"));
    return text;
}

bool rfbAcceptsVersion(const QString& text) {
    return text.startsWith(QLatin1String("RFB 003."));
}

} // namespace vesk
