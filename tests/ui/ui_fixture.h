// What the view tests share: the page tests' fixture (page_fixture.h: the controller tests' home for the
// real core, the development broker, the clock, timers and canned inventory, and the pictures of the
// pages), and on top of it the root view itself, shown on Qt's offscreen platform, with helpers to find,
// click and type into its widgets.
#pragma once

#include "async/spawn.h"
#include "page_fixture.h"
#include "state/address.h"
#include "state/sessions.h"
#include "ui/formats.h"
#include "ui/shell.h"
#include "ui/vesk_app.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <memory>

class QLineEdit;

namespace vesk::test {

class UiTest : public PageTest {
protected:
    UiTest();
    ~UiTest() override;

    // The root view on the real core and the broker, with the test's clock, timers and inventory, not
    // shown yet (so not started).
    std::unique_ptr<VeskApp> makeApp(BridgeBinder binder = {}, ShellPages pages = standardPages());
    // The root view shown, its start-up run to its end and the session list's first fetches answered.
    std::unique_ptr<VeskApp> startedApp(BridgeBinder binder = {}, ShellPages pages = standardPages());

    // Holds the broker's next answer to that call back for a while, then answers it as usual: the
    // controller stays busy meanwhile.
    void slowDown(const QString& method, const QString& path, std::chrono::milliseconds by);

    // Lets queued work run: answers that arrived, deferred deletions, the refreshes they cause.
    static void settle();

    // Binds the core at a path that holds no library.
    static BridgeBinder missingCore();
};

// The widget of that type and object name under root (searched recursively); fails the test without
// one.
template <typename W> W* find(const QObject* root, const QString& name) {
    W* found = root->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}
template <typename W> W* find(const QObject* root, const char* name) {
    return find<W>(root, QString::fromLatin1(name));
}

// The text of the label of that name under root.
QString textOf(const QObject* root, const char* name);
// Presses a button (with the mouse, as a user would) and lets the loop turn.
void click(QAbstractButton* button);
// Types text into a field, replacing what it held.
void type(QLineEdit* field, const QString& text);
// Presses Enter in a field.
void enter(QLineEdit* field);

} // namespace vesk::test
