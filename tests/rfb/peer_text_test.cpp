/*
 * Checks peerText, used on text received from a peer, against a table of cases. Control characters
 * (ESC, CR, LF, tab, NUL, DEL, 0x9B), the Unicode line and paragraph separators, and bidirectional
 * formatting characters each become one U+FFFD. Letters, dashes, emoji and an existing U+FFFD pass
 * unchanged.
 */
#include "rfb/peer_text.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace vesk;
using namespace std::literals;

namespace {

TEST(PeerText, ReplacesWhatCouldEscapeOrForgeAndKeepsTheRest) {
    struct Case {
        std::u16string_view in;
        std::u16string_view out;
    } cases[] = {
        {u"Work desk"sv, u"Work desk"sv},
        {u"\x1b[31mred\x1b[0m"sv, u"\uFFFD[31mred\uFFFD[0m"sv}, // a terminal escape sequence
        {u"name\nERROR forged line\r"sv, u"name\uFFFDERROR forged line\uFFFD"sv},
        {u"tab\there\0nul"sv, u"tab\uFFFDhere\uFFFDnul"sv},
        {u"\x7f\x9b\x32J"sv, u"\uFFFD\uFFFD2J"sv},              // DEL and the one-character CSI
        {u"a\u2028b\u2029c"sv, u"a\uFFFDb\uFFFDc"sv},           // separators that break lines
        {u"invoice\u202Egnp.exe"sv, u"invoice\uFFFDgnp.exe"sv}, // a right-to-left override
        {u"\u2066x\u2069 \u200Fy"sv, u"\uFFFDx\uFFFD \uFFFDy"sv},
        {u"Büro – 工作 😀 \uFFFD"sv, u"Büro – 工作 😀 \uFFFD"sv}, // letters, dashes, emoji stay
    };
    for (const auto& c : cases) {
        // The explicit length keeps the NUL inside the tab case.
        const QString in = QString::fromUtf16(c.in.data(), qsizetype(c.in.size()));
        EXPECT_EQ(peerText(in), QString::fromUtf16(c.out.data(), qsizetype(c.out.size())))
            << in.toStdString();
    }
}

} // namespace
