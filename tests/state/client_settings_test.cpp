// The client's reading of a settings document, without a core: what an empty or hand-edited document
// gives, member by member.
#include "state/client_settings.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// Every document in the list must read as exactly these fallbacks. They are an empty object, null,
// an array, and a document whose every member has the wrong type, such as a number for client_name
// or a text for api_port.
TEST(ClientSettings, AnEmptyOrMistypedDocumentReadsAsTheFallbacks) {
    ClientSettings fallbacks;
    fallbacks.serverTarget = QStringLiteral("production");
    fallbacks.apiPort = 5199;
    fallbacks.listeningPort = 5900;
    fallbacks.encryption = "aes256-gcm";
    fallbacks.defaultColorDepth = 32;
    fallbacks.defaultQuality = "auto";
    fallbacks.hostFps = 20;
    // An unusable document falls back to an empty object for the viewer offer, not to null.
    fallbacks.viewerOffer = Json::object();
    fallbacks.updateChannel = QStringLiteral("stable");
    for (const Json& document :
         {Json::object(), Json(nullptr), Json::array(),
          Json{{"client_name", 7},
               {"server", {{"target", false}, {"host", 1}, {"api_port", "80"}}},
               {"connection", {{"port_range", 6000}}},
               {"quality", "high"},
               {"access", {{"allow_remote_input", "true"}}},
               {"advanced",
                {{"update_channel", ""}, {"update_check_interval_hours", "6"}, {"auto_update", 1}}}}}) {
        // The dump puts the failing document into the message.
        EXPECT_EQ(readClientSettings(document), fallbacks) << document.dump();
    }
}

// One document sets every member, some of them oddly, to show what each one becomes.
TEST(ClientSettings, ReadsWhatTheClientActsOn) {
    const ClientSettings s = readClientSettings(
        Json{{"client_name", "Front desk"},
             {"server", {{"target", "custom"}, {"host", "  broker.lan "}, {"api_port", 8080.9}}},
             {"connection", {{"port_range", " 6001 -6100"}, {"encrypt", false}, {"cipher", "aes256-gcm"}}},
             {"quality", {{"fps", 0.5}, {"color_depth", 16}, {"preset", 3}}},
             {"access", {{"allow_remote_input", true}, {"view_only", true}}},
             {"advanced",
              {{"update_channel", "beta"},
               {"update_check_interval_hours", 500},
               {"auto_update", true},
               {"last_version", "0.2.0"}}}});
    EXPECT_EQ(s.clientName, QStringLiteral("Front desk"));
    EXPECT_EQ(s.serverTarget, QStringLiteral("custom"));
    // Spaces around the host are trimmed.
    EXPECT_EQ(s.serverHost, QStringLiteral("broker.lan"));
    // A fractional port is truncated, not rounded: 8080.9 gives 8080.
    EXPECT_EQ(s.apiPort, 8080);
    // The first number of the range " 6001 -6100", with its spaces trimmed, becomes the listening
    // port.
    EXPECT_EQ(s.listeningPort, 6001);
    // encrypt set to false wins over the named cipher and gives "none".
    EXPECT_EQ(s.encryption, "none");
    EXPECT_EQ(s.defaultColorDepth, 16);
    // Passed on as stored, whatever its type.
    EXPECT_EQ(s.defaultQuality, 3);
    // The host rate 0.5 comes out as 1, while the viewer offer gets 0 for the same value.
    EXPECT_EQ(s.hostFps, 1);
    EXPECT_FALSE(s.inputAllowed) << "view only keeps input out";
    // A rate above 0 is offered, its fraction dropped; a preset that is not a text is not.
    EXPECT_EQ(s.viewerOffer, (Json{{"encrypted", false}, {"fps", 0}, {"color_depth", 16}}));
    EXPECT_EQ(s.updateChannel, QStringLiteral("beta"));
    EXPECT_EQ(s.checkIntervalHours, 500) << "the update control clamps it";
    EXPECT_TRUE(s.autoUpdate);
    EXPECT_EQ(s.lastVersion, QStringLiteral("0.2.0"));
}

} // namespace
} // namespace vesk
