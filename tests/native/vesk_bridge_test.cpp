/*
 * Tests the native bridge against three kinds of core. The real core library checks hello, paths
 * and method refusal. A fake core library is scripted through its fake_* exports, and its variants
 * exercise the ABI and missing-export refusals. A table of this file's own functions is handed to
 * the bridge directly. Library choice goes through the VESK_CORE_LIB variable, which LibraryEnv
 * sets for a scope. The fixture builds the variable, then the fake, then the bridge, so the bridge
 * opens the fake the test scripts. The tests check the envelope decoding, the JSON each wrapper
 * sends, and the way captureFrame sizes its buffer from capture.state and then from too_small
 * answers.
 */
#include "native/shared_library.h"
#include "native/vesk_bridge.h"
#include "test_libraries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;
using test::builtLibrary;

class LibraryEnv {
public:
    // The variable is unset, not restored, when the scope ends, so a test never leaves its path
    // behind for the next one.
    explicit LibraryEnv(const std::string& path) { qputenv("VESK_CORE_LIB", path.c_str()); }
    ~LibraryEnv() { qunsetenv("VESK_CORE_LIB"); }
};

// The scripting side of the fake core; loading the same path again reaches the copy the bridge loaded.
struct FakeCore {
    FakeCore() {
        QString error;
        handle = native::loadLibrary(QString::fromStdString(builtLibrary(FAKE_CORE_PATH)), error);
        // The fake's statics live as long as any handle keeps the library loaded, so the reset
        // clears the replies, frames and counters an earlier test left.
        get<void (*)()>("fake_reset")();
    }
    // Drops only this handle's reference; the library stays loaded while the bridge still holds
    // its own.
    ~FakeCore() { native::unloadLibrary(handle); }
    template <typename Fn> Fn get(const char* name) {
        QString error;
        // Each lookup casts the export to the C signature it has in the fake core, so the two must
        // stay in step.
        return reinterpret_cast<Fn>(native::findExport(handle, name, error));
    }

    void reply(const char* method, const char* text) {
        get<void (*)(const char*, const char*)>("fake_set_reply")(method, text);
    }
    void frame(int status, int width, int height, int bytes) {
        get<void (*)(int32_t, int32_t, int32_t, int32_t)>("fake_queue_frame")(status, width, height, bytes);
    }
    std::string lastMethod() { return get<const char* (*)()>("fake_last_method")(); }
    const char* lastParams() { return get<const char* (*)()>("fake_last_params")(); }
    int liveReplies() { return get<int (*)()>("fake_live_replies")(); }
    int grabs() { return get<int (*)()>("fake_grabs")(); }
    size_t lastCapacity() { return get<size_t (*)()>("fake_last_capacity")(); }

    native::LibraryHandle handle;
};

class BridgeOnFake : public ::testing::Test {
protected:
    // Members are built in declaration order: the variable is set before the bridge opens, and the
    // fake is loaded and reset first. On teardown the bridge goes first, then the fake's handle,
    // then the variable.
    LibraryEnv env{builtLibrary(FAKE_CORE_PATH)};
    FakeCore fake;
    std::unique_ptr<VeskBridge> bridge = VeskBridge::open();
};

// Runs fn and returns the VeskBridgeException it throws. When nothing is thrown, it records a test
// failure and returns an empty exception, so the checks that follow still run.
template <typename Fn> VeskBridgeException failureOf(Fn&& fn) {
    try {
        fn();
    } catch (const VeskBridgeException& e) {
        return e;
    }
    ADD_FAILURE() << "no VeskBridgeException";
    return VeskBridgeException(QString(), QString());
}

TEST(VeskBridgePath, FollowsTheVariableOrFallsBackBesideTheExecutable) {
    {
        // With the variable set, the path is taken from it as given, without checking that the
        // file exists.
        LibraryEnv env("/opt/elsewhere/libcore.so");
        EXPECT_EQ(VeskBridge::libraryPath(), QStringLiteral("/opt/elsewhere/libcore.so"));
    }
#if defined(_WIN32)
    const QString beside =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QStringLiteral("\\vesk_core.dll");
#else
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/libvesk_core.so");
#endif
    // An empty variable counts as unset, and the path falls back to the platform's library name
    // beside the test executable.
    LibraryEnv empty("");
    EXPECT_EQ(VeskBridge::libraryPath(), beside);
}

TEST(VeskBridgeOpen, RefusesLibrariesItCannotUse) {
    struct Case {
        std::string path;
        const char* error;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/libvesk_core.so", "library_unloadable", "/nonexistent/libvesk_core.so: "},
        {builtLibrary(FAKE_CORE_ABI1_PATH), "abi_mismatch", "expected abi 2, library reports 1"},
        {builtLibrary(FAKE_CORE_ABI3_PATH), "abi_mismatch", "expected abi 2, library reports 3"},
        {builtLibrary(FAKE_CORE_NO_FREE_PATH), "missing_export",
         builtLibrary(FAKE_CORE_NO_FREE_PATH) + " has no export vesk_free: "},
    };
    for (const Case& c : cases) {
        LibraryEnv env(c.path);
        const VeskBridgeException e = failureOf([] { VeskBridge::open(); });
        EXPECT_EQ(e.error().toStdString(), c.error) << c.path;
        // Only a prefix is compared, because the unloadable and missing-export details go on with
        // the system's own reason text.
        EXPECT_TRUE(e.detail().toStdString().starts_with(c.message)) << e.what();
        const QString whole = e.error() + QStringLiteral(": ") + e.detail();
        EXPECT_EQ(e.message(), whole);
        EXPECT_EQ(QString::fromUtf8(e.what()), whole);

        // A refused library does not stay loaded.
        EXPECT_FALSE(test::isLoaded(c.path)) << c.path;
    }
}

TEST(VeskBridgeOpen, OpensTheLibraryAtAGivenPath) {
    // The variable points at a missing file, so the successful open shows that the explicit path
    // wins over it.
    LibraryEnv env("/nonexistent/libvesk_core.so");
    const QString core = QString::fromStdString(builtLibrary(VESK_CORE_PATH));
    EXPECT_EQ(VeskBridge::open(core)->hello().value("name", ""), "vesk-core");
}

TEST(VeskBridgeOpen, ARelativePathIsTakenFromTheCurrentFolder) {
    const QFileInfo core(QString::fromStdString(builtLibrary(VESK_CORE_PATH)));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(core.absolutePath()));
    std::unique_ptr<VeskBridge> bridge;
    EXPECT_NO_THROW(bridge = VeskBridge::open(QStringLiteral("./") + core.fileName()));
    // The folder is restored before any assertion can leave the test early, so a failure does not
    // change the folder the later tests run in.
    QDir::setCurrent(before);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->hello().value("name", ""), "vesk-core");
}

TEST(VeskBridgeOpen, UnloadableLibraryMessageCarriesTheSystemReason) {
#if defined(_WIN32)
    // A missing file in a folder that exists: the system's text for "module not found" and its number.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vesk_core.dll"));
    LibraryEnv env(path.toStdString());
    const VeskBridgeException e = failureOf([] { VeskBridge::open(); });
    EXPECT_TRUE(e.detail().startsWith(path + QStringLiteral(": "))) << e.what();
    EXPECT_TRUE(e.detail().endsWith(QStringLiteral(" (os error 126)"))) << e.what();
    EXPECT_GT(e.detail().size(), path.size() + QStringLiteral(":  (os error 126)").size()) << e.what();
#else
    LibraryEnv env("/nonexistent/libvesk_core.so");
    const VeskBridgeException e = failureOf([] { VeskBridge::open(); });
    EXPECT_EQ(e.detail(), QStringLiteral("/nonexistent/libvesk_core.so: cannot open shared object file: "
                                         "No such file or directory"));
#endif
}

TEST(VeskBridgeInstance, AFailedOpenKeepsNothingAndASuccessIsKept) {
    {
        LibraryEnv env("/nonexistent/libvesk_core.so");
        // A failed first open must not cache anything, or the call below with a good path would
        // still fail.
        EXPECT_THROW(VeskBridge::instance(), VeskBridgeException);
    }
    LibraryEnv env(builtLibrary(VESK_CORE_PATH));
    VeskBridge& first = VeskBridge::instance();
    qunsetenv("VESK_CORE_LIB");
    // With the variable gone, a fresh open would fail, so getting the same object back shows the
    // first success is cached and reused.
    EXPECT_EQ(&VeskBridge::instance(), &first);
}

TEST(VeskBridgeRealCore, AnswersHelloAndRefusesUnknownMethods) {
    LibraryEnv env(builtLibrary(VESK_CORE_PATH));
    auto bridge = VeskBridge::open();
    const Json hello = bridge->hello();
    EXPECT_EQ(hello.value("name", ""), "vesk-core");
    EXPECT_EQ(hello.value("version", ""), "0.1.8");
    // The real core answers unknown methods with the error word unknown_method, which the bridge
    // carries as the exception's error.
    const VeskBridgeException e = failureOf([&] { bridge->call("no.such_method"); });
    EXPECT_EQ(e.error(), QStringLiteral("unknown_method"));
}

TEST(VeskBridgeRealCore, NamesTheFoldersTheApplicationUses) {
    LibraryEnv env(builtLibrary(VESK_CORE_PATH));
    // The core keeps its documents under these folders: never the real ones of whoever runs the tests.
#if defined(_WIN32)
    const char* const dataVariable = "LOCALAPPDATA";
    const char* const configVariable = "APPDATA";
    const char separator = '\\';
#else
    const char* const dataVariable = "XDG_DATA_HOME";
    const char* const configVariable = "XDG_CONFIG_HOME";
    const char separator = '/';
#endif
    QTemporaryDir home;
    const QByteArray data = QDir::toNativeSeparators(home.filePath(QStringLiteral("data"))).toUtf8();
    // isNull tells an unset variable from an empty one, so each is put back exactly as it was.
    const QByteArray dataBefore = qgetenv(dataVariable);
    const QByteArray configBefore = qgetenv(configVariable);
    qputenv(dataVariable, data);
    qputenv(configVariable, QDir::toNativeSeparators(home.filePath(QStringLiteral("config"))).toUtf8());
    auto bridge = VeskBridge::open();
    const Json paths = bridge->paths();
    // The log folder must sit inside the data folder given, which shows the core reads the
    // variable and not the user's real folders.
    EXPECT_TRUE(paths.value("log_dir", "").starts_with(data.toStdString() + separator)) << paths.dump();
    EXPECT_TRUE(bridge->identity().is_object());
    dataBefore.isNull() ? qunsetenv(dataVariable) : qputenv(dataVariable, dataBefore);
    configBefore.isNull() ? qunsetenv(configVariable) : qputenv(configVariable, configBefore);
}

TEST_F(BridgeOnFake, DecodesTheEnvelope) {
    struct Case {
        const char* reply;
        Json data;         // when the call succeeds
        const char* error; // when it fails
        const char* message;
    };
    // ok has to be the boolean true; the text "true", the number 1, false or a missing ok all
    // fail. Without a text error the failure is "unknown" with "<method> failed". A reply that is
    // not an object, is not JSON, or has data that is not an object is bad_reply, and a null
    // pointer is null_result.
    const Case cases[] = {
        {R"({"ok":true})", Json::object(), nullptr, nullptr},
        {R"({"data":{"b":1,"a":[true]},"ok":true})", Json{{"b", 1}, {"a", Json::array({true})}}, nullptr,
         nullptr},
        {R"({"ok":false})", {}, "unknown", "t.m failed"},
        {R"({"data":{},"ok":"true"})", {}, "unknown", "t.m failed"},
        {R"({"ok":1})", {}, "unknown", "t.m failed"},
        {R"({"data":{}})", {}, "unknown", "t.m failed"},
        {R"({"error":"io","message":"disk full","ok":false})", {}, "io", "disk full"},
        {R"({"error":7,"message":null,"ok":false})", {}, "unknown", "t.m failed"},
        {R"([1,2])", {}, "bad_reply", "t.m answered something that is not a JSON object"},
        {"not json", {}, "bad_reply", "t.m answered something that is not a JSON object"},
        {R"({"data":[1],"ok":true})", {}, "bad_reply", "t.m answered data that is not an object"},
        {nullptr, {}, "null_result", "t.m returned no payload"},
    };
    for (const Case& c : cases) {
        // Each case adds one more reply for t.m, and the fake answers with the newest one
        // registered for a method, so this case's reply is the one used.
        fake.reply("t.m", c.reply);
        if (!c.error) {
            const Json data = bridge->call("t.m");
            EXPECT_EQ(data.dump(), c.data.dump()) << c.reply;
        } else {
            const VeskBridgeException e = failureOf([&] { bridge->call("t.m"); });
            EXPECT_EQ(e.error().toStdString(), c.error) << (c.reply ? c.reply : "null");
            EXPECT_EQ(e.detail().toStdString(), c.message) << (c.reply ? c.reply : "null");
        }
        // Checked after every case, failures included, so no decoding path can skip vesk_free.
        EXPECT_EQ(fake.liveReplies(), 0) << "every reply goes back through vesk_free";
    }
}

TEST_F(BridgeOnFake, WrappersSendTheirMethodAndParams) {
    struct Case {
        std::function<void(VeskBridge&)> run;
        const char* method;
        const char* params; // nullptr: a null params pointer
    };
    const Case cases[] = {
        {[](VeskBridge& b) { b.hello(); }, "bridge.hello", nullptr},
        {[](VeskBridge& b) { b.paths(); }, "paths.info", nullptr},
        {[](VeskBridge& b) { b.identity(); }, "identity.state", nullptr},
        {[](VeskBridge& b) { b.captureState(); }, "capture.state", nullptr},
        {[](VeskBridge& b) { b.captureProbe(); }, "capture.probe", nullptr},
        {[](VeskBridge& b) { b.captureStart(); }, "capture.start", "{}"},
        {[](VeskBridge& b) { b.captureStop(); }, "capture.stop", nullptr},
        {[](VeskBridge& b) { b.captureRelease(); }, "capture.release", nullptr},
        {[](VeskBridge& b) { b.captureKey(0xff0d, true); }, "capture.key",
         R"({"keysym":65293,"press":true})"},
        {[](VeskBridge& b) { b.capturePointer(10, -2, 5); }, "capture.pointer",
         R"({"x":10,"y":-2,"buttons":5})"},
        {[](VeskBridge& b) { b.captureLastError(); }, "capture.last_error", nullptr},
        {[](VeskBridge& b) {
             // The parameters keep their insertion order ("zeta" before "alpha") because the JSON
             // is ordered, and "é" is sent as UTF-8 text.
             b.call("config.save", Json{{"zeta", "é"}, {"alpha", 1}});
         },
         "config.save", R"({"zeta":"é","alpha":1})"},
    };
    // Twelve methods get an ok reply, so no wrapper throws before its method and parameters can be
    // read back.
    for (const char* method : {"bridge.hello", "paths.info", "identity.state", "capture.state",
                               "capture.probe", "capture.start", "capture.stop", "capture.release",
                               "capture.key", "capture.pointer", "capture.last_error", "config.save"}) {
        fake.reply(method, R"({"ok":true})");
    }
    for (const Case& c : cases) {
        c.run(*bridge);
        EXPECT_EQ(fake.lastMethod(), c.method);
        if (c.params) {
            ASSERT_NE(fake.lastParams(), nullptr) << c.method;
            EXPECT_STREQ(fake.lastParams(), c.params);
        } else {
            // Wrappers without arguments pass a null pointer, not "{}"; capture.start is the only
            // one that sends an empty object.
            EXPECT_EQ(fake.lastParams(), nullptr) << c.method;
        }
    }
}

TEST_F(BridgeOnFake, LastErrorIsTheMessageOrEmpty) {
    fake.reply("capture.last_error", R"({"data":{"message":"BitBlt failed"},"ok":true})");
    // captureLastError returns data.message, and an empty string when data has no message.
    EXPECT_EQ(bridge->captureLastError(), QStringLiteral("BitBlt failed"));
    fake.reply("capture.last_error", R"({"data":{},"ok":true})");
    EXPECT_EQ(bridge->captureLastError(), QString());
}

TEST_F(BridgeOnFake, FirstGrabPlansTheBufferFromTheCaptureState) {
    fake.reply("capture.state", R"({"data":{"height":3,"running":true,"width":2},"ok":true})");
    fake.frame(0, 2, 3, 24);
    const VeskFrame frame = bridge->captureFrame();
    // The first grab sizes the buffer from capture.state as width × height × 4 bytes: 2 × 3 × 4 =
    // 24, which is also the capacity the fake received.
    EXPECT_EQ(bridge->capacity(), 24);
    EXPECT_EQ(fake.lastCapacity(), 24u);
    EXPECT_EQ(frame.toString(), QStringLiteral("VeskFrame(ok, 2x3, 24 bytes)"));
    ASSERT_NE(frame.pixels, nullptr);
    EXPECT_EQ(frame.pixels[0], 0xAB);
    EXPECT_EQ(frame.pixels[23], 0xAB);

    // Later grabs reuse the buffer without asking for the state again.
    fake.reply("capture.state", R"({"data":{"running":false},"ok":true})");
    fake.frame(-1, 0, 0, 0);
    // Status -1 comes back as NotStarted instead of a throw, and the second grab made no new
    // capture.state call, because the reply that says not running would otherwise have refused it.
    EXPECT_EQ(bridge->captureFrame().status, VeskFrameStatus::NotStarted);
    EXPECT_EQ(fake.grabs(), 2);
}

TEST_F(BridgeOnFake, TooSmallGrowsToTheReportedSizeOnce) {
    fake.reply("capture.state", R"({"data":{"height":1,"running":true,"width":1},"ok":true})");
    // The 1x1 state plans 4 bytes, and the first too_small answer reports 64. The buffer grows to
    // 64 and the grab is retried once. The retry's too_small answer of 256 is returned as it is,
    // without growing again.
    fake.frame(-3, 4, 4, 64);
    fake.frame(-3, 8, 8, 256);
    const VeskFrame frame = bridge->captureFrame();
    EXPECT_EQ(fake.grabs(), 2);
    EXPECT_EQ(bridge->capacity(), 64);
    EXPECT_EQ(fake.lastCapacity(), 64u);
    EXPECT_EQ(frame.status, VeskFrameStatus::TooSmall);
    EXPECT_EQ(frame.bytes, 256);

    // The next call starts from the kept 64-byte buffer, grows once to 128 on too_small, and the
    // retry succeeds.
    fake.frame(-3, 4, 4, 128);
    fake.frame(0, 4, 4, 128);
    EXPECT_EQ(bridge->captureFrame().toString(), QStringLiteral("VeskFrame(ok, 4x4, 128 bytes)"));
    EXPECT_EQ(bridge->capacity(), 128);
}

TEST_F(BridgeOnFake, RefusesToPlanWithoutARunningCaptureOrASize) {
    struct Case {
        const char* state;
        const char* error;
        const char* message;
    };
    const Case cases[] = {
        {R"({"data":{"height":1,"running":false,"width":1},"ok":true})", "capture_not_started",
         "capture.start has to answer before a frame can be grabbed"},
        {R"({"data":{"height":1,"running":"true","width":1},"ok":true})", "capture_not_started",
         "capture.start has to answer before a frame can be grabbed"},
        {R"({"data":{"height":0,"running":true,"width":1920},"ok":true})", "capture_failed",
         "the screen reported a 0 byte frame"},
    };
    for (const Case& c : cases) {
        fake.reply("capture.state", c.state);
        const VeskBridgeException e = failureOf([&] { bridge->captureFrame(); });
        EXPECT_EQ(e.error().toStdString(), c.error);
        EXPECT_EQ(e.detail().toStdString(), c.message);
    }
    // None of the refusals reaches vesk_capture_frame.
    EXPECT_EQ(fake.grabs(), 0);
}

TEST_F(BridgeOnFake, AReportedSizeOfZeroFails) {
    fake.reply("capture.state", R"({"data":{"height":1,"running":true,"width":1},"ok":true})");
    // A too_small answer that reports 0 bytes fails with the same message as a zero-sized state,
    // instead of growing to nothing.
    fake.frame(-3, 0, 0, 0);
    const VeskBridgeException e = failureOf([&] { bridge->captureFrame(); });
    EXPECT_EQ(e.detail(), QStringLiteral("the screen reported a 0 byte frame"));
}

// A core made of this test's own functions: it answers every call with one reply and grabs 2x1 frames.
struct TableCore {
    // The members are static because the bridge gets plain function pointers that carry no object,
    // so the functions can only share state through statics.
    static inline uint32_t abi = 2;
    static inline std::string reply;
    static inline std::string method;
    static inline std::optional<std::string> params;
    static inline int freed = 0;

    static uint32_t abiVersion() { return abi; }
    static char* call(const char* m, const char* p) {
        method = m;
        params = p ? std::optional<std::string>(p) : std::nullopt;
        // Every call gets a fresh copy, which the bridge has to give back through free below.
        return strdup(reply.c_str());
    }
    static void free(char* text) {
        ++freed;
        std::free(text);
    }
    static int64_t grab(uint8_t* buffer, size_t length, VeskFrameInfo* info) {
        *info = VeskFrameInfo{VESK_FRAME_OK, 2, 1, 8};
        std::memset(buffer, 0x5a, std::min<size_t>(length, 8));
        return VESK_FRAME_OK;
    }
    static VeskCoreFunctions functions() { return {&abiVersion, &call, &free, &grab}; }
};

TEST(VeskBridgeFunctions, CallsAndGrabsGoThroughTheFunctionsGiven) {
    TableCore::abi = 2;
    TableCore::freed = 0;
    VeskBridge bridge(TableCore::functions());
    TableCore::reply = R"({"data":{"height":1,"running":true,"width":2},"ok":true})";
    EXPECT_EQ(bridge.captureState().value("width", 0), 2);
    EXPECT_EQ(TableCore::method, "capture.state");
    EXPECT_FALSE(TableCore::params);
    bridge.captureKey(0x61, false);
    EXPECT_EQ(TableCore::params, R"({"keysym":97,"press":false})");
    // Two calls were made and both replies were freed through the table's own free.
    EXPECT_EQ(TableCore::freed, 2);

    const VeskFrame frame = bridge.captureFrame();
    EXPECT_EQ(frame.toString(), QStringLiteral("VeskFrame(ok, 2x1, 8 bytes)"));
    // The frame was filled by the table's grab, so its last byte is the grab's fill value, which
    // shows captureFrame went through the table.
    EXPECT_EQ(frame.pixels[7], 0x5a);
}

TEST(VeskBridgeFunctions, RefusesAnIncompleteTableOrAnotherAbi) {
    struct Case {
        VeskCoreFunctions functions;
        uint32_t abi;
        const char* error;
        const char* detail;
    };
    VeskCoreFunctions noFree = TableCore::functions();
    // A table with a null entry is refused by name, the same error word a library missing that
    // export gets.
    noFree.free = nullptr;
    VeskCoreFunctions noGrab = TableCore::functions();
    noGrab.captureFrame = nullptr;
    const Case cases[] = {
        {noFree, 2, "missing_export", "no function was given for vesk_free"},
        {noGrab, 2, "missing_export", "no function was given for vesk_capture_frame"},
        {TableCore::functions(), 3, "abi_mismatch", "expected abi 2, library reports 3"},
    };
    for (const Case& c : cases) {
        TableCore::abi = c.abi;
        const VeskBridgeException e = failureOf([&] { VeskBridge bridge(c.functions); });
        EXPECT_EQ(e.error().toStdString(), c.error);
        EXPECT_EQ(e.detail().toStdString(), c.detail);
    }
    // Reset so later tests that use TableCore see ABI 2 again.
    TableCore::abi = 2;
}

TEST(VeskFrameStatusName, NamesEveryStatusWord) {
    // Codes 0 to -4 have fixed names; any other code, negative or positive, is named unknown with
    // its number.
    const std::pair<int, const char*> cases[] = {{0, "ok"},         {-1, "not_started"}, {-2, "bad_args"},
                                                 {-3, "too_small"}, {-4, "failed"},      {-7, "unknown(-7)"},
                                                 {5, "unknown(5)"}};
    for (const auto& [status, name] : cases)
        EXPECT_EQ(VeskFrameStatus::name(status).toStdString(), name);
}

} // namespace
} // namespace vesk
