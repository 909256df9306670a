/*
 * Carries out the wine desktop's side of the end-to-end test. WindowInput finds the client's view
 * window from the test control's id, then posts mouse and key messages to it, and moves or closes
 * the window's frame. The TestCard constructor registers a window class and creates a topmost
 * popup, passing the card itself as the creation parameter. From then on the window procedure
 * paints the block grid and hands button and key messages to that card. The test drains them with
 * takeEvents. colourAt and centreOf split the card's area into the same grid the painting fills.
 */
#include "win32_desktop.h"

#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>
#include <windows.h>

namespace vesk::e2e {

namespace {

constexpr wchar_t kCardClass[] = L"VeskEndToEndCard";

// Mouse messages take client coordinates, x in the low word and y in the high one.
LPARAM pointParameter(POINT at) {
    return MAKELPARAM(at.x, at.y);
}

// A digit or lower-case Latin letter: its key, and the keysym a press of that key gives.
UINT virtualKeyOf(unsigned long keysym) {
    // For example, keysym 'a' (0x61) becomes 'A' (0x41), the A key's virtual key; a digit's
    // virtual key equals its character. Anything else throws, so capitals or punctuation in typed
    // text end the test.
    if ((keysym >= '0' && keysym <= '9') || (keysym >= 'a' && keysym <= 'z'))
        return UINT(std::toupper(int(keysym)));
    throw std::runtime_error("no key types that keysym");
}

unsigned keysymOf(WPARAM virtualKey) {
    // Reverses virtualKeyOf, so a press of the A key is recorded as 'a', which the test compares
    // against.
    if (virtualKey >= 'A' && virtualKey <= 'Z') return unsigned(virtualKey - 'A' + 'a');
    return unsigned(virtualKey);
}

TestCard* cardOf(HWND window) {
    // The pointer is only stored at WM_NCCREATE; before that this reads 0, which is why the
    // procedure checks the card.
    return reinterpret_cast<TestCard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK cardProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    TestCard* card = cardOf(window);
    switch (message) {
    case WM_NCCREATE:
        // lpCreateParams is the `this` that the constructor passed to CreateWindowExW. The break
        // lets DefWindowProcW answer, so creation goes on.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        // The short casts keep negative offsets. Converting to screen coordinates makes the point
        // comparable with centreOf.
        POINT at{short(LOWORD(l)), short(HIWORD(l))};
        ClientToScreen(window, &at);
        if (card)
            card->received(
                {message == WM_LBUTTONDOWN ? CardEvent::press : CardEvent::release, {at.x, at.y}, 1});
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (card)
            card->received(
                {message == WM_KEYDOWN ? CardEvent::keyPress : CardEvent::keyRelease, {}, keysymOf(w)});
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        for (int row = 0; row < kCardRows; ++row) {
            for (int column = 0; column < kCardColumns; ++column) {
                const QRgb rgb = kCardBlocks[row][column];
                HBRUSH brush = CreateSolidBrush(RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)));
                // Multiplying before dividing tiles the client area without gaps; with a width of
                // 800, column 1 spans 200 to 400.
                const RECT block{column * client.right / kCardColumns, row * client.bottom / kCardRows,
                                 (column + 1) * client.right / kCardColumns,
                                 (row + 1) * client.bottom / kCardRows};
                FillRect(dc, &block, brush);
                DeleteObject(brush);
            }
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace

QSize screenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

QColor screenPixel(QPoint at) {
    HDC screen = GetDC(nullptr);
    const COLORREF value = GetPixel(screen, at.x(), at.y());
    ReleaseDC(nullptr, screen);
    // A point the screen cannot give, such as one off the screen, yields an invalid QColor.
    if (value == CLR_INVALID) return {};
    return QColor(GetRValue(value), GetGValue(value), GetBValue(value));
}

HWND WindowInput::view() {
    // Looked up once and kept; windowId may wait up to the event deadline. No id, or a dead
    // window, throws.
    if (!_view) {
        _view = reinterpret_cast<HWND>(quintptr(_client.windowId()));
        if (!_view || !IsWindow(_view)) throw std::runtime_error("the client's view has no window");
    }
    return _view;
}

void WindowInput::click(QPoint at) {
    POINT point{at.x(), at.y()};
    ScreenToClient(view(), &point);
    PostMessageW(view(), WM_MOUSEMOVE, 0, pointParameter(point));
    // The move goes first, so the program sees the pointer at the point before the press.
    PostMessageW(view(), WM_LBUTTONDOWN, MK_LBUTTON, pointParameter(point));
    PostMessageW(view(), WM_LBUTTONUP, 0, pointParameter(point));
}

void WindowInput::key(unsigned long keysym) {
    const UINT virtualKey = virtualKeyOf(keysym);
    // The scan code belongs in bits 16 to 23 of lParam.
    const LPARAM scan = LPARAM(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
    // The repeat count 1; a release says the key was down (bit 30) and goes up (bit 31). The program's
    // message loop translates the press into its character, as it does for the keyboard's own.
    PostMessageW(view(), WM_KEYDOWN, virtualKey, scan | 1);
    PostMessageW(view(), WM_KEYUP, virtualKey, scan | 1 | (LPARAM(1) << 30) | (LPARAM(1) << 31));
}

void WindowInput::type(const QString& text) {
    // Each UTF-16 unit is taken as a keysym.
    for (const QChar c : text)
        key(c.unicode());
}

void WindowInput::requestClose(quint64 window) {
    PostMessageW(GetAncestor(reinterpret_cast<HWND>(quintptr(window)), GA_ROOT), WM_CLOSE, 0, 0);
}

void WindowInput::place(const QRect& area) {
    // SWP_NOACTIVATE leaves the card in the foreground while the windows are arranged.
    SetWindowPos(GetAncestor(view(), GA_ROOT), nullptr, area.x(), area.y(), area.width(), area.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

TestCard::TestCard(const QRect& area) : _area(area) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = cardProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kCardClass;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass); // a second registration fails harmlessly
    // WS_EX_TOPMOST keeps the card above both clients' windows.
    _window = CreateWindowExW(WS_EX_TOPMOST, kCardClass, L"test card", WS_POPUP, area.x(), area.y(),
                              area.width(), area.height(), nullptr, nullptr, windowClass.hInstance, this);
    if (!_window) throw std::runtime_error("the test card has no window");
    ShowWindow(_window, SW_SHOW);
    UpdateWindow(_window);
    // Both calls are needed, since inForeground checks the foreground window and the focus alike.
    SetForegroundWindow(_window);
    SetFocus(_window);
}

TestCard::~TestCard() {
    DestroyWindow(_window);
}

bool TestCard::inForeground() const {
    return GetForegroundWindow() == _window && GetFocus() == _window;
}

QColor TestCard::colourAt(QPoint at) const {
    const QPoint inside = at - _area.topLeft();
    // For example, with an 800x900 area at the origin, the point (450, 100) gives column 450*4/800
    // = 2 and row 100*3/900 = 0. The clamps keep points on or past the edges inside the grid.
    const int column = std::clamp(inside.x() * kColumns / _area.width(), 0, kColumns - 1);
    const int row = std::clamp(inside.y() * kRows / _area.height(), 0, kRows - 1);
    return QColor::fromRgb(kCardBlocks[row][column]);
}

QPoint TestCard::centreOf(int column, int row) const {
    // For example, with an 800x900 area, centreOf(2, 1) gives (5*800/8, 3*900/6) = (500, 450) past
    // the top-left corner.
    return _area.topLeft() + QPoint((2 * column + 1) * _area.width() / (2 * kColumns),
                                    (2 * row + 1) * _area.height() / (2 * kRows));
}

std::vector<CardEvent> TestCard::takeEvents() {
    // Leaves the list empty, so each event is given out once.
    return std::exchange(_events, {});
}

} // namespace vesk::e2e
