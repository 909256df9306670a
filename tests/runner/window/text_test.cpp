// The runner's arguments: UTF-16 to UTF-8 and the command line's split, on odd input.
#include "utils.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Any invalid UTF-16 in the input must empty the whole result rather than leave a partial
// conversion.
TEST(WideToUtf8, ConvertsValidTextAndEmptiesTheRest) {
    struct Case {
        const char* name;
        std::wstring text;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"--flag=1", "--flag=1"},
        {"two-byte", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {"surrogate pair", L"\U0001F600", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD800) + L"b", ""},
        {"lone low surrogate", std::wstring(L"a") + wchar_t(0xDC00), ""},
        {"pair reversed", std::wstring(1, wchar_t(0xDE00)) + wchar_t(0xD83D), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideToUtf8(c.text.c_str()), c.expected);
    }
    EXPECT_EQ(WideToUtf8(nullptr), "");
}

// Input is read up to 32767 UTF-16 units, so 40000 'x' give exactly 32767 bytes.
TEST(WideToUtf8, ReadsAtMost32767Units) {
    const std::wstring longText(40000, L'x');
    EXPECT_EQ(WideToUtf8(longText.c_str()), std::string(32767, 'x'));

    // A pair that the limit would cut in half is left out whole.
    std::wstring straddling(32766, L'x');
    // The pair sits at units 32766 and 32767, counting from zero. A 32767-unit limit keeps only
    // its high half, so the pair and the tail are dropped, leaving 32766 'x'.
    straddling += L"\U0001F600";
    straddling += L"tail";
    EXPECT_EQ(WideToUtf8(straddling.c_str()), std::string(32766, 'x'));

    // With 32765 'x' the pair ends at the 32767th unit, inside the limit, so it is kept.
    std::wstring fits(32765, L'x');
    fits += L"\U0001F600";
    EXPECT_EQ(WideToUtf8(fits.c_str()), std::string(32765, 'x') + "\xf0\x9f\x98\x80");
}

TEST(CollectProgramArguments, SplitsTheCommandLineAfterTheProgramName) {
    struct Case {
        const char* name;
        std::wstring line;
        std::vector<std::string> expected;
    };
    // The unpaired surrogate turns only its own argument into an empty string; its neighbours
    // survive.
    const Case cases[] = {
        {"program alone", L"vesk_client.exe", {}},
        {"quoted program", L"\"C:\\Program Files\\Vesk\\vesk_client.exe\"", {}},
        {"arguments", L"vesk_client.exe --a \"b c\" \"\" d\\\"e", {"--a", "b c", "", "d\"e"}},
        {"unicode", L"vesk_client.exe \u00e9 \U0001F600", {"\xc3\xa9", "\xf0\x9f\x98\x80"}},
        {"unpaired surrogate", std::wstring(L"vesk_client.exe a ") + wchar_t(0xD800) + L" b", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArgumentsOfCommandLine(c.line.c_str()), c.expected);
    }

    // A single overlong argument is cut to 32767 bytes, as in the conversion test.
    const std::wstring longLine = L"vesk_client.exe " + std::wstring(40000, L'y');
    const auto longArguments = ArgumentsOfCommandLine(longLine.c_str());
    ASSERT_EQ(longArguments.size(), 1u);
    EXPECT_EQ(longArguments[0], std::string(32767, 'y'));
}

TEST(CollectProgramArguments, ReadsThisProcesssCommandLine) {
    const auto arguments = CollectProgramArguments();
    EXPECT_EQ(arguments, ArgumentsOfCommandLine(GetCommandLineW()));
    int count = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
    // CommandLineToArgvW counts the program name, which CollectProgramArguments leaves out, hence
    // count - 1. Its array is freed with LocalFree.
    EXPECT_EQ(arguments.size(), static_cast<size_t>(count - 1));
}

} // namespace
