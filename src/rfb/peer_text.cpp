#include "rfb/peer_text.h"

namespace vesk {

namespace {

bool unsafe(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true; // C0, DEL and C1
    if (c == 0x2028 || c == 0x2029) return true;           // line and paragraph separators
    // bidirectional marks, embeddings, overrides and isolates
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString peerText(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (unsafe(c.unicode())) c = QChar::ReplacementCharacter;
    return out;
}

} // namespace vesk
