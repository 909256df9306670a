// The X server's damage reports: each drawing on the screen is reported as a rectangle, so that a grab
// fetches only what was drawn and an idle screen is not fetched at all.
#include "capture/x11/x11_backend.h"

#include <algorithm>

namespace vesk::capture {
namespace {

std::optional<ScreenRect> united(const std::optional<ScreenRect>& a, const std::optional<ScreenRect>& b) {
    if (!a) return b;
    if (!b) return a;
    const int32_t left = std::min(a->x, b->x), top = std::min(a->y, b->y);
    const int32_t right = std::max(a->x + a->width, b->x + b->width);
    const int32_t bottom = std::max(a->y + a->height, b->y + b->height);
    return ScreenRect{left, top, right - left, bottom - top};
}

} // namespace

namespace x11 {

void start_damage_reports(Backend& b) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(b.display, &event_base, &error_base)) return;
    if (!XDamageQueryVersion(b.display, &major, &minor)) return;
    const unsigned errors_before = b.trap.count;
    // One report per drawing, which the server does not have to keep; we keep the bounding box.
    const Damage damage = XDamageCreate(b.display, b.root, XDamageReportRawRectangles);
    XSync(b.display, False);
    if (b.trap.count != errors_before || b.trap.lost) return;
    b.damage.damage = damage;
    b.damage.event_base = event_base;
}

void take_event(Backend& b, const XEvent& event) {
    DamageReports& d = b.damage;
    if (d.damage != 0 && event.type == d.event_base + XDamageNotify) {
        const auto& report = reinterpret_cast<const XDamageNotifyEvent&>(event);
        const ScreenRect area{report.area.x, report.area.y, report.area.width, report.area.height};
        if (area.width > 0 && area.height > 0) {
            d.unseen = united(d.unseen, area);
            d.came_in = true;
        }
    } else if (event.type == ConfigureNotify && event.xconfigure.window == b.root) {
        b.size.reset();
    }
}

void take_events(Backend& b) {
    while (!b.trap.lost && XPending(b.display) > 0) {
        XEvent event;
        XNextEvent(b.display, &event);
        take_event(b, event);
    }
}

} // namespace x11

Result<DamageLook> look_at_damage(Backend& b) {
    x11::DamageReports& d = b.damage;
    if (d.damage == 0) return DamageLook{};
    x11::take_events(b);
    if (Status alive = x11::check_connection(b); !alive) return std::move(alive).error();
    d.looked = united(d.looked, d.unseen);
    d.unseen.reset();
    DamageLook look{true, d.looked, !d.came_in};
    d.came_in = false;
    d.followed = true;
    return look;
}

} // namespace vesk::capture
