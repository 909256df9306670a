// Range tables generated from the Unicode Character Database (tools/unicode-table/generate.py).
#pragma once

#include <cstddef>

namespace vesk::unicode {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Code points that refusal messages write as \u{<hex>}: control and format characters, separators other
// than the space, surrogates, private use, unassigned code points, and combining marks.
extern const CodeRange kEscapedInMessages[];
extern const size_t kEscapedInMessagesSize;

// The White_Space property.
extern const CodeRange kWhiteSpace[];
extern const size_t kWhiteSpaceSize;

} // namespace vesk::unicode
