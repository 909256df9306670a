// What the end-to-end test does on wine's one desktop, which both clients and the test share: gives a
// client's window its user's clicks and keys, reads the screen, moves and closes a window as its user
// would, and shows a test card (a window of coloured blocks that records the input it receives).
//
// The clicks and keys for a client go to its window's message queue rather than through the system's
// input. On a desktop of its own the user's input would do; on this shared one, real input to the viewer
// would make the viewer the foreground window, and the host's injected key, which goes to the foreground
// window, would come back to the viewer instead of reaching the card. So the card stays in the
// foreground, and only the host's input (SendInput, injected by the core) is real.
#pragma once

#include "client_process.h"
#include "test_card.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

struct HWND__;

namespace vesk::e2e {

// The size of the desktop's screen.
QSize screenSize();
// The screen's colour at a point, read through GDI.
QColor screenPixel(QPoint at);

// Input to one client's window, in screen pixels.
class WindowInput {
public:
    explicit WindowInput(ClientProcess& client) : _client(client) {}

    void click(QPoint at);
    // Presses and releases the key of each character (digits and lower-case letters).
    void type(const QString& text);
    void key(unsigned long keysym);
    QColor pixel(QPoint at) const { return screenPixel(at); }
    // Asks the program's window to close, as its close button does (WM_CLOSE); window is the test
    // control's id of the view inside it.
    void requestClose(quint64 window);
    // Moves the program's window (its frame included) to the area, without activating it.
    void place(const QRect& area);

private:
    HWND__* view();

    ClientProcess& _client;
    HWND__* _view = nullptr;
};

// A window above every other over an area of the screen, painted as a grid of blocks in distinct
// colours, in the foreground and recording the presses and keys it gets.
class TestCard {
public:
    static constexpr int kColumns = kCardColumns;
    static constexpr int kRows = kCardRows;

    explicit TestCard(const QRect& area);
    ~TestCard();
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    // Whether the card is the foreground window, which the keys of the desktop go to.
    bool inForeground() const;
    // The colour of the block that holds the point of the screen.
    QColor colourAt(QPoint at) const;
    // The block (column, row)'s centre in screen pixels.
    QPoint centreOf(int column, int row) const;
    // Reads what the card has received since the last call.
    std::vector<CardEvent> takeEvents();

    // The window procedure's view of the card.
    void received(const CardEvent& event) { _events.push_back(event); }

private:
    QRect _area;
    HWND__* _window = nullptr;
    std::vector<CardEvent> _events;
};

} // namespace vesk::e2e
