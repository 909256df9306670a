/*
 * Tests the settings page against a started or unstarted controller: the groups and editors built
 * from the settings table, how each editor shows a stored value, how typed numeric text becomes
 * whole numbers on the way out, and how the draft, the save-state label, Save and Discard behave
 * around saves, refusals and changes stored elsewhere. SettingsPage wraps a SettingsView kept
 * refreshed by followController and finds editors by their dotted setting names. The EditorRow
 * tests instead build single rows straight from a Spec found by specOf, with no controller at all.
 * Several tests depend on order: a save must finish, with the controller no longer busy and the
 * view no longer dirty, before stored values are read back.
 */
#include "page_fixture.h"
#include "ui/elements.h"
#include "ui/settings_view.h"
#include "ui/settings_view_internal.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

namespace vesk::test {
namespace {

using settings_view::EditorRow;
using settings_view::Spec;
using settings_view::Switch;

// Searches every group's specs in table order and returns the first whose dotted name matches. A
// name absent from the table throws, so a misspelt setting in a case fails loudly instead of
// quietly testing nothing.
const Spec& specOf(const QString& dotted) {
    for (const auto& group : settings_view::groups())
        for (const Spec& spec : group.specs)
            if (spec.dotted() == dotted) return spec;
    throw std::logic_error("no setting " + dotted.toStdString());
}

// The settings page of a controller, shown and kept refreshed as the shell keeps it.
class SettingsPage {
public:
    // followController keeps the view refreshed as the controller changes, as the shell does. show
    // is needed because a hidden widget never reports itself visible, and several checks below
    // rely on isVisible.
    explicit SettingsPage(ClientController& controller) : view(controller) {
        followController(controller, view);
        view.resize(900, 700);
        view.show();
    }

    // Editors carry their setting's dotted name as their object name. A missing editor is recorded
    // as a failure but still returns null, so a caller that dereferences it ends the test there
    // instead of carrying on.
    template <typename Editor> Editor* editor(const char* dotted) {
        auto* found = view.findChild<Editor*>(QString::fromLatin1(dotted));
        EXPECT_NE(found, nullptr) << dotted;
        return found;
    }
    QLineEdit* field(const char* dotted) { return editor<QLineEdit>(dotted); }
    // Replaces the field's text by typing, as the user does.
    void type(const char* dotted, const QString& text) {
        // selectAll comes first so that the typed text replaces the old value instead of being
        // inserted into it. keyClicks sends each character as a key event, so the view receives
        // the same edits a user makes. The assert stops the test if the field ends up holding
        // anything other than what was typed.
        QLineEdit* edit = field(dotted);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }
    // In these tests saveState reads either Saved or Unsaved changes. These lookups dereference
    // without a check, so the named children must exist on every page.
    QString state() { return view.findChild<QLabel*>(QStringLiteral("saveState"))->text(); }
    QPushButton* button(const char* name) { return view.findChild<QPushButton*>(QString::fromLatin1(name)); }
    QWidget* errorCard() { return view.findChild<QWidget*>(QStringLiteral("error")); }
    QString errorText() { return view.findChild<QLabel*>(QStringLiteral("errorText"))->text(); }

    SettingsView view;
};

// The fixture supplies the broker, writeSettings, started and makeController used by the tests
// below.
class SettingsViewTest : public PageTest {};

// Reads the controller's stored document, not the page's draft, so a comparison shows what a save
// actually kept.
Json stored(ClientController& controller, const char* section, const char* key) {
    return controller.settings()[section][key];
}

TEST_F(SettingsViewTest, ShowsTheGroupsAndTheStoredValues) {
    // Only client_name and the colour depth are written before start-up. The other values checked
    // below come from what start-up stores with the broker.
    writeSettings({{"client_name", "desk-7"}, {"quality", {{"color_depth", 24}}}});
    auto controller = started();
    SettingsPage page(*controller);

    const char* const titles[] = {
        "Identity",       "Diderovion to the server", "Picture quality", "Display",
        "Access control", "Keyboard and mouse",       "Session",         "Transport",
        "Advanced"};
    // Rows are counted card by card, so a missing card fails on its own title. The total then pins
    // the whole table at 53 editors.
    int rows = 0;
    for (const char* title : titles) {
        auto* card = page.view.findChild<SectionCard*>(QStringLiteral("group.") + QString::fromLatin1(title));
        ASSERT_NE(card, nullptr) << title;
        rows += int(card->findChildren<EditorRow*>().size());
    }
    EXPECT_EQ(rows, 53);
    EXPECT_EQ(
        page.view.findChild<SectionCard*>(QStringLiteral("group.Picture quality"))->subtitleLabel()->text(),
        QStringLiteral("Sent to the peer as RFB SetPixelFormat and encoding hints."));
    // A group without a subtitle hides the label instead of showing an empty line.
    EXPECT_TRUE(
        page.view.findChild<SectionCard*>(QStringLiteral("group.Session"))->subtitleLabel()->isHidden());

    EXPECT_EQ(page.state(), QStringLiteral("Saved"));
    EXPECT_TRUE(page.errorCard()->isHidden());
    EXPECT_EQ(page.field("client_name")->text(), QStringLiteral("desk-7"));
    EXPECT_EQ(page.field("server.api_port")->text(), QString::number(broker.port()));
    EXPECT_EQ(page.editor<QComboBox>("server.target")->currentText(), QStringLiteral("development"));
    EXPECT_EQ(page.editor<QComboBox>("quality.color_depth")->currentText(), QStringLiteral("24"));
    EXPECT_TRUE(page.editor<Switch>("server.verify_tls")->isChecked());
    EXPECT_FALSE(page.editor<Switch>("display.multi_window")->isChecked());
    EXPECT_EQ(page.field("connection.port_range")->text(), QStringLiteral("5900-5999"));
    // The second shot takes the scroll body, which covers the full height of every group and not
    // only what the 900 by 700 view shows.
    saveScreenshot(page.view, QStringLiteral("settings-clean"));
    saveScreenshot(*page.view.findChild<QWidget*>(QStringLiteral("scrollBody")),
                   QStringLiteral("settings-all"));
}

// showValue matches types strictly. A switch is on only for the Json boolean true, so the text
// "true", the number 1 and null all show off. A drop-down selects nothing for a value that is not
// one of its choices, such as the text "24" or "Production". Null or true in the colour depth
// shows 32. A field shows numbers and text as written, and shows nothing for null.
TEST(SettingsEditor, EachEditorShowsItsValueAsTheTableSays) {
    struct Case {
        const char* setting;
        Json value;
        QString shown; // the switch's "on" or "off", the drop-down's text, the field's text
    };
    const Case cases[] = {
        {"server.verify_tls", true, "on"},      {"server.verify_tls", false, "off"},
        {"server.verify_tls", "true", "off"},   {"server.verify_tls", 1, "off"},
        {"server.verify_tls", nullptr, "off"},  {"quality.color_depth", 24, "24"},
        {"quality.color_depth", "24", ""}, // a text matches none of the numbers
        {"quality.color_depth", nullptr, "32"}, {"quality.color_depth", true, "32"},
        {"server.target", "custom", "custom"},  {"server.target", "Production", ""},
        {"server.api_port", 5199, "5199"},      {"server.api_port", "52x0", "52x0"},
        {"server.api_port", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " = " + c.value.dump());
        // The edit callback fails the test if it is ever called: showing a stored value must never
        // count as a user edit, or loading settings would dirty the draft.
        EditorRow row(specOf(QString::fromLatin1(c.setting)),
                      [](Json) { ADD_FAILURE() << "reported as an edit"; });
        row.showValue(c.value);
        const QString name = QString::fromLatin1(c.setting);
        if (auto* s = row.findChild<Switch*>(name)) {
            EXPECT_EQ(s->isChecked() ? "on" : "off", c.shown);
        } else if (auto* box = row.findChild<QComboBox*>(name)) {
            EXPECT_EQ(box->currentText(), c.shown);
            // An unmatched value is shown dimmed in the box, in place of a choice.
            EXPECT_EQ(box->currentIndex() < 0, c.shown.isEmpty());
            // Both unmatched cases hold text, which get<std::string> can read back. The
            // placeholder therefore shows the stored value itself in place of a choice.
            if (box->currentIndex() < 0) {
                EXPECT_EQ(box->placeholderText(), QString::fromStdString(c.value.get<std::string>()));
            }
        } else {
            EXPECT_EQ(row.findChild<QLineEdit*>(name)->text(), c.shown);
        }
    }
}

// The wheel event goes straight to a box that never had focus, one notch downward. The box must
// keep info and leave the event unaccepted, so that Qt passes it to the parent and the page
// scrolls instead.
TEST(SettingsEditor, TheWheelScrollsPastADropDownThatHasNoFocus) {
    EditorRow row(specOf(QStringLiteral("advanced.log_level")),
                  [](Json) { ADD_FAILURE() << "reported as an edit"; });
    row.showValue("info");
    auto* box = row.findChild<QComboBox*>(QStringLiteral("advanced.log_level"));
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &wheel);
    EXPECT_EQ(box->currentText(), QStringLiteral("info"));
    EXPECT_FALSE(wheel.isAccepted());
}

// Text becomes an integer only when, once outer spaces are trimmed, it is an optional sign and
// decimal digits, or a lower-case 0x followed by hex digits of either case. It must also fit a
// signed 64-bit value, so one past INT64_MAX stays text. A leading zero does not mean octal: "007"
// becomes 7. Negative hex, an upper-case 0X, exponents, decimals, inner spaces, empty text, a lone
// sign and non-ASCII digits are all sent unchanged.
TEST(SettingsEditor, NumericSettingsGoOutAsWholeNumbersWhenTheirTextReadsAsOne) {
    struct Case {
        const char* text;
        Json sent;
    };
    const Case cases[] = {
        {" 5200 ", 5200},
        {"0x10", 16},
        {"0xFf", 255},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0x7fffffffffffffff", INT64_MAX},
        {"52x0", "52x0"},
        {"", ""},
        {"-", "-"},
        {"0x", "0x"},
        {"-0x10", "-0x10"},
        {"0X10", "0X10"},
        {"1e3", "1e3"},
        {"4.5", "4.5"},
        {"1 2", "1 2"},
        {"9223372036854775808", "9223372036854775808"},
        {"0x8000000000000000", "0x8000000000000000"},
        {"\u0663", "\u0663"}, // a digit, but not an ASCII one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Json draft{{"quality", {{"fps", c.text}}}};
        EXPECT_EQ(settings_view::numericAware(draft), (Json{{"quality", {{"fps", c.sent}}}}));
    }

    // By key name in any section; other texts, other values and the top level stay as they are.
    const Json draft{
        {"client_name", "12"},
        {"fps", "12"},
        {"server", {{"fps", "12"}, {"host", "12"}, {"verify_tls", true}}},
        {"connection", {{"port_range", "5900"}, {"heartbeat_interval", "15"}, {"stun", {"a:1"}}}}};
    const Json sent{{"client_name", "12"},
                    {"fps", "12"},
                    {"server", {{"fps", 12}, {"host", "12"}, {"verify_tls", true}}},
                    {"connection", {{"port_range", "5900"}, {"heartbeat_interval", 15}, {"stun", {"a:1"}}}}};
    // Conversion goes by key name, and only inside a section. fps converts under server but not at
    // the top level, while host, port_range and client_name stay text even though they read as
    // numbers. Booleans and arrays pass through untouched.
    EXPECT_EQ(settings_view::numericAware(draft), sent);
    EXPECT_EQ(settings_view::numericAware(draft).dump(), sent.dump()); // in the draft's order
    // Each key listed converts in any section, here a section named s.
    for (const char* key :
         {"api_port", "relay_port", "fps", "tight_quality", "scale_percent", "monitor_index",
          "auto_accept_timeout", "heartbeat_interval", "update_check_interval_hours"})
        EXPECT_EQ(settings_view::numericAware(Json{{"s", {{key, "1"}}}}), (Json{{"s", {{key, 1}}}})) << key;
}

TEST_F(SettingsViewTest, AnAbsentSectionShowsNoValueAndTheFirstChangeCreatesItWithThatKeyAlone) {
    // Before start-up the controller holds no settings at all: every section is absent.
    auto controller = makeController();
    SettingsPage page(*controller);

    EXPECT_FALSE(page.editor<Switch>("quality.allow_reduced_color")->isChecked());
    EXPECT_EQ(page.editor<QComboBox>("quality.preset")->currentText(), QStringLiteral("auto"));
    EXPECT_EQ(page.field("quality.fps")->text(), QString());
    EXPECT_EQ(page.state(), QStringLiteral("Saved"));

    // The draft keeps typed text as text. The save test below shows such text becoming a number
    // only when it is sent.
    page.type("quality.fps", QStringLiteral("30"));
    EXPECT_EQ(page.view.draft(), (Json{{"quality", {{"fps", "30"}}}}));
    EXPECT_EQ(page.state(), QStringLiteral("Unsaved changes"));
    // The colour depth's choices are whole numbers, and go into the draft as such.
    QTest::keyClick(page.editor<QComboBox>("quality.color_depth"), Qt::Key_Down);
    EXPECT_EQ(page.view.draft(), (Json{{"quality", {{"fps", "30"}, {"color_depth", 24}}}}));

    // client_name lies at the top level of the document, never in a section.
    page.type("client_name", QStringLiteral("desk"));
    EXPECT_EQ(page.view.draft(),
              (Json{{"quality", {{"fps", "30"}, {"color_depth", 24}}}, {"client_name", "desk"}}));
}

// The port is typed with spaces around it and fps is typed in hex, so a real save runs through
// numericAware. The save raises the revision by exactly one. The page then adopts the stored
// document, so the fps field reads 16 again instead of 0x10.
TEST_F(SettingsViewTest, SavingSendsNumbersAndAdoptsTheStoredDocument) {
    auto controller = started();
    SettingsPage page(*controller);
    const int revision = controller->settingsRevision();

    page.type("server.api_port", u' ' + QString::number(broker.port()) + u' ');
    // Another host, so that the save selects the target afresh.
    page.type("server.host", QStringLiteral("127.0.0.1"));
    page.type("quality.fps", QStringLiteral("0x10"));
    QTest::mouseClick(page.editor<Switch>("display.multi_window"), Qt::LeftButton);
    ASSERT_EQ(page.state(), QStringLiteral("Unsaved changes"));
    QTest::mouseClick(page.button("save"), Qt::LeftButton);

    // While the save and the target selection after it run, Save waits and Discard does not.
    EXPECT_TRUE(controller->busy());
    EXPECT_FALSE(page.button("save")->isEnabled());
    EXPECT_TRUE(page.button("discard")->isEnabled());
    // The loop waits until the save and the target selection after it have both ended and the
    // draft is clean; only then are stored values compared.
    ASSERT_TRUE(runUntil([&] { return !controller->busy() && !page.view.dirty(); }));

    EXPECT_EQ(controller->settingsRevision(), revision + 1);
    EXPECT_EQ(stored(*controller, "server", "api_port"), broker.port());
    EXPECT_EQ(stored(*controller, "quality", "fps"), 16);
    EXPECT_EQ(stored(*controller, "display", "multi_window"), true);
    EXPECT_EQ(page.view.draft(), controller->settings());
    EXPECT_EQ(page.state(), QStringLiteral("Saved"));
    EXPECT_EQ(page.field("quality.fps")->text(), QStringLiteral("16"));
    EXPECT_TRUE(page.button("save")->isEnabled());
}

// The stored document adopted when the save completes must not overwrite text typed while the save
// was busy, so that text survives and the page stays dirty.
TEST_F(SettingsViewTest, EditsMadeWhileASaveRunsStayInTheDraft) {
    auto controller = started();
    SettingsPage page(*controller);

    page.type("client_name", QStringLiteral("saved"));
    page.type("server.host", QStringLiteral("127.0.0.1"));
    QTest::mouseClick(page.button("save"), Qt::LeftButton);
    ASSERT_TRUE(controller->busy()); // the target selection after the stored save of another host
    page.type("client_name", QStringLiteral("typed meanwhile"));
    ASSERT_TRUE(runUntil([&] { return !controller->busy(); }));
    // The extra turns let work queued by the finished save reach the view before the field is
    // read.
    runTurns();

    EXPECT_EQ(controller->settings()["client_name"], "saved");
    EXPECT_EQ(page.field("client_name")->text(), QStringLiteral("typed meanwhile"));
    EXPECT_EQ(page.state(), QStringLiteral("Unsaved changes"));
}

// 52x0 is not a number, so numericAware sends it as text and the core refuses it. The revision is
// unchanged, the draft and the field keep the bad text, and the core's message appears word for
// word.
TEST_F(SettingsViewTest, ARefusedSaveKeepsTheDraftAndShowsTheCoresMessage) {
    auto controller = started();
    SettingsPage page(*controller);
    const int revision = controller->settingsRevision();

    page.type("server.api_port", QStringLiteral("52x0"));
    QTest::mouseClick(page.button("save"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !controller->busy(); }));

    EXPECT_EQ(controller->settingsRevision(), revision);
    EXPECT_EQ(page.state(), QStringLiteral("Unsaved changes"));
    EXPECT_EQ(page.view.draft()["server"]["api_port"], "52x0");
    EXPECT_EQ(page.field("server.api_port")->text(), QStringLiteral("52x0"));
    // isVisibleTo asks only whether the card would show within the view, whatever the state of the
    // window around it.
    EXPECT_TRUE(page.errorCard()->isVisibleTo(&page.view));
    EXPECT_EQ(page.errorText(), QStringLiteral("invalid type: string \"52x0\", expected u16"));
    saveScreenshot(page.view, QStringLiteral("settings-refused"));

    // Corrected, the same draft saves, and the error goes.
    page.type("server.api_port", QString::number(broker.port()));
    QTest::mouseClick(page.button("save"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !controller->busy() && !page.view.dirty(); }));
    EXPECT_FALSE(page.errorCard()->isVisibleTo(&page.view));
    EXPECT_EQ(page.state(), QStringLiteral("Saved"));
}

// Discard restores every kind of editor from the stored document. No client_name is stored here,
// so its field goes back to empty.
TEST_F(SettingsViewTest, DiscardPutsTheStoredValuesBack) {
    auto controller = started();
    SettingsPage page(*controller);

    QTest::mouseClick(page.editor<Switch>("display.multi_window"), Qt::LeftButton);
    page.type("client_name", QStringLiteral("typed"));
    QComboBox* level = page.editor<QComboBox>("advanced.log_level");
    // One step down from info selects debug in this box's order.
    QTest::keyClick(level, Qt::Key_Down);
    EXPECT_EQ(page.view.draft()["advanced"]["log_level"], "debug");
    EXPECT_TRUE(page.editor<Switch>("display.multi_window")->isChecked());
    EXPECT_EQ(page.state(), QStringLiteral("Unsaved changes"));
    saveScreenshot(page.view, QStringLiteral("settings-dirty"));

    QTest::mouseClick(page.button("discard"), Qt::LeftButton);
    EXPECT_FALSE(page.editor<Switch>("display.multi_window")->isChecked());
    EXPECT_EQ(page.field("client_name")->text(), QString());
    EXPECT_EQ(level->currentText(), QStringLiteral("info"));
    EXPECT_EQ(page.state(), QStringLiteral("Saved"));
    EXPECT_EQ(page.view.draft(), controller->settings());
}

// A change saved elsewhere reaches the page only while its draft is clean. Once the draft is dirty
// it keeps the older values, and because saving sends the whole draft, fps 30 overwrites the 50
// stored in the meantime.
TEST_F(SettingsViewTest, TheDraftFollowsChangesMadeElsewhereOnlyWhileClean) {
    auto controller = started();
    SettingsPage page(*controller);
    auto elsewhere = [&](const char* section, const char* key, Json value) {
        // The controller's document is deep-copied first, so editing the copy leaves the
        // controller's own document untouched until the save.
        Json settings = ClientController::deepCopy(controller->settings());
        settings[section][key] = std::move(value);
        ASSERT_TRUE(runAsync(controller->saveSettings(settings)));
    };

    elsewhere("quality", "fps", 30);
    EXPECT_EQ(page.field("quality.fps")->text(), QStringLiteral("30"));
    EXPECT_EQ(page.state(), QStringLiteral("Saved"));

    page.type("client_name", QStringLiteral("mine"));
    elsewhere("quality", "fps", 50);
    EXPECT_EQ(page.field("quality.fps")->text(), QStringLiteral("30"));
    EXPECT_EQ(page.view.draft()["quality"]["fps"], 30);

    // The whole draft goes out, with the older values of what the user did not touch.
    QTest::mouseClick(page.button("save"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !controller->busy() && !page.view.dirty(); }));
    EXPECT_EQ(stored(*controller, "quality", "fps"), 30);
    EXPECT_EQ(controller->settings()["client_name"], "mine");
}

TEST_F(SettingsViewTest, WithoutTheCoreThePageOnlySaysSo) {
    // The bridge factory throws a load failure, so start never reaches the core. The page then
    // hides the editor and shows only the notice.
    auto controller = makeController([]() -> VeskBridge& {
        throw VeskBridgeException(QStringLiteral("load_failed"), QStringLiteral("gone"));
    });
    SettingsPage page(*controller);
    runAsync(controller->start());

    auto* text = page.view.findChild<QLabel*>(QStringLiteral("unavailable"));
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("Settings are unavailable until vesk-core is loaded."));
    EXPECT_FALSE(page.view.findChild<QWidget*>(QStringLiteral("editor"))->isVisible());
    saveScreenshot(page.view, QStringLiteral("settings-not-loaded"));
}

} // namespace
} // namespace vesk::test
