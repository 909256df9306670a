// The C call interface: envelope, dispatch and the params reader.
#include "core_library.h"
#include "envelope.h"
#include "params.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

using vesk::test::CoreLibrary;

namespace {

const CoreLibrary& core() { return CoreLibrary::get(); }

#if defined(_WIN32)
const std::string kHello =
    R"({"data":{"arch":"x86_64","name":"vesk-core","platform":"windows","version":"0.1.8"},"ok":true})";
#else
const std::string kHello =
    R"({"data":{"arch":"x86_64","name":"vesk-core","platform":"linux","version":"0.1.8"},"ok":true})";
#endif

TEST(CallInterface, AbiVersionIsTwo) { EXPECT_EQ(core().abiVersion(), 2u); }

TEST(CallInterface, NullMethodIsABadCallWhateverTheParams) {
    const std::string expected = R"({"error":"bad_call","message":"method pointer was null","ok":false})";
    EXPECT_EQ(core().callRaw(nullptr, nullptr), expected);
    EXPECT_EQ(core().callRaw(nullptr, "{\"a\":1}"), expected);
}

TEST(CallInterface, HelloIgnoresItsParams) {
    for (const char* params : {static_cast<const char*>(nullptr), "not json", "[1,2]", "{}", ""}) {
        EXPECT_EQ(core().callRaw("bridge.hello", params), kHello) << (params ? params : "NULL");
    }
}

TEST(CallInterface, NamesAreMatchedByteForByte) {
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"Bridge.hello", "no such method: Bridge.hello"},
        {"bridge.hello ", "no such method: bridge.hello "},
        {"", "no such method: "},
        // Each maximal ill-formed subpart becomes one U+FFFD.
        {"bridge.\xC0\xAFhello", "no such method: bridge.\xEF\xBF\xBD\xEF\xBF\xBDhello"},
        {"x\xE2\x82", "no such method: x\xEF\xBF\xBD"},
        {"x\xF0\x9F\x98y", "no such method: x\xEF\xBF\xBDy"},
        {"x\xED\xA0\x80y", "no such method: x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
        {"x\xF4\x90\x80\x80", "no such method: x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"x\xFFy\xE2\x82\xAC", "no such method: x\xEF\xBF\xBDy\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        const auto reply = core().callText(c.name, "{}");
        EXPECT_EQ(reply, (nlohmann::json{{"error", "unknown_method"}, {"message", c.message}, {"ok", false}}))
            << c.name;
    }
}

TEST(CallInterface, FailureMessagesAreEscapedOnOneLine) {
    EXPECT_EQ(core().callRaw("a\"b\\c\nd\te\x01", "{}"),
              R"({"error":"unknown_method","message":"no such method: a\"b\\c\nd\te\u0001","ok":false})");
}

TEST(CallInterface, FreeAcceptsNull) { core().free(nullptr); }

TEST(CallInterface, FrameExportBeforeAnyCapture) {
    uint8_t byte = 7;
    VeskFrameInfo info{9, 9, 9, 9};
    EXPECT_EQ(core().captureFrame(nullptr, 16, &info), -2);
    EXPECT_EQ(info.status, -2);
    EXPECT_EQ(info.width + info.height + info.byte_count, 0);
    EXPECT_EQ(core().captureFrame(&byte, 0, nullptr), -2);
    info = {9, 9, 9, 9};
    EXPECT_EQ(core().captureFrame(&byte, 1, &info), -1);
    EXPECT_EQ(info.status, -1);
    EXPECT_EQ(info.width + info.height + info.byte_count, 0);
    EXPECT_EQ(byte, 7);
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParamsReader, WhatParsesAndWhatReadsAsNull) {
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {" \t\r\n{\"a\":1} \n", true},
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"", false},
        {"{\"a\":1,}", false},
        {"// c\n{}", false},
        {"\f{}", false},
        {"\xEF\xBB\xBF{}", false}, // a byte-order mark is not white space
        {nested(127), true},
        {nested(128), false},
        // Brackets inside strings do not count as nesting.
        {"[\"" + std::string(200, '[') + "\"]", true},
        {"{\"k\\\"[\":[[1]]}", true},
    };
    for (const Case& c : cases) {
        const auto value = vesk::parse_params(c.text);
        EXPECT_EQ(!value.is_null(), c.parses) << c.text.substr(0, 40);
    }
}

TEST(ParamsReader, RepeatedKeyKeepsItsLastValue) {
    EXPECT_EQ(vesk::parse_params(R"({"a":1,"b":2,"a":3})"), (nlohmann::json{{"a", 3}, {"b", 2}}));
}

TEST(ParamsReader, MembersReadByTypeOrAsAbsent) {
    const auto p = vesk::parse_params(R"({"i":-5,"f":2.5,"e":1e2,"s":"x","t":true,"n":null,"big":18446744073709551615})");
    EXPECT_EQ(vesk::integer_member(p, "i"), -5);
    EXPECT_EQ(vesk::integer_member(p, "f"), std::nullopt);
    EXPECT_EQ(vesk::integer_member(p, "e"), std::nullopt);
    EXPECT_EQ(vesk::integer_member(p, "s"), std::nullopt);
    EXPECT_EQ(vesk::integer_member(p, "big"), std::nullopt);
    EXPECT_EQ(vesk::text_member(p, "s"), "x");
    EXPECT_EQ(vesk::text_member(p, "i"), std::nullopt);
    EXPECT_TRUE(vesk::true_member(p, "t"));
    EXPECT_FALSE(vesk::true_member(p, "n"));
    EXPECT_EQ(vesk::member(nlohmann::json::array({1}), "0"), nullptr);
    EXPECT_EQ(vesk::member(nullptr, "a"), nullptr);
}

TEST(Envelope, KeysSortedAtEveryDepthAndTextsEscaped) {
    nlohmann::json data = nlohmann::json::object();
    data["settings"] = {{"zeta", 1}, {"Alpha", 2}, {"alpha", {{"b", 1}, {"a", nlohmann::json::array({{{"y", 1}, {"x", 2}}})}}}};
    data["fresh"] = true;
    data["path"] = "C:\\x\b\f\x1f\xC3\xA9";
    EXPECT_EQ(vesk::write_envelope(data),
              R"({"data":{"fresh":true,"path":"C:\\x\b\f\u001fé","settings":{"Alpha":2,"alpha":{"a":[{"x":2,"y":1}],"b":1},"zeta":1}},"ok":true})");
}

TEST(Envelope, FallbackTexts) {
    EXPECT_EQ(vesk::kEnvelopeFailed.size(), 59u);
    EXPECT_EQ(vesk::kNulInResult.size(), 57u);
    // A message that is not UTF-8 cannot be written.
    EXPECT_EQ(vesk::write_envelope(vesk::CallError{"io", "bad \xFF byte"}), vesk::kEnvelopeFailed);
    // A zero character is escaped, so a reply never holds a zero byte.
    EXPECT_EQ(vesk::write_envelope(vesk::CallError{"io", std::string("a\0b", 3)}),
              R"({"error":"io","message":"a\u0000b","ok":false})");
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(vesk::is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(vesk::is_valid_utf8("\xC3"));
    EXPECT_FALSE(vesk::is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(vesk::is_valid_utf8("\xC1\xBF"));
}

} // namespace
