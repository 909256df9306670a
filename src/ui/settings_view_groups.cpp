// The editor's one table: every setting it shows, with its label, editor, choices and hint, grouped in
// the cards of the page. The editor knows nothing else about what a setting means.
#include "ui/settings_view_internal.h"

namespace vesk::settings_view {

namespace {

// The base maker the others build on: a toggle with section, key and label converted from UTF-8.
// The two trailing empty braces value-initialise the next two members.
Spec toggle(const char* section, const char* key, const char* label, const char* hint = nullptr) {
    Spec spec{
        QString::fromUtf8(section), QString::fromUtf8(key), QString::fromUtf8(label), Kind::toggle, {}, {}};
    // A null hint leaves the hint as initialised, so settings without one show none.
    if (hint) spec.hint = QString::fromUtf8(hint);
    return spec;
}

// Each maker starts from the one before and changes only what differs: text is a toggle with kind
// text.
Spec text(const char* section, const char* key, const char* label, const char* hint = nullptr) {
    Spec spec = toggle(section, key, label, hint);
    spec.kind = Kind::text;
    return spec;
}

// A number is a text setting with the number flag set. numericAware relies on this flag to turn
// its typed string into an integer when saving. It takes no hint.
Spec number(const char* section, const char* key, const char* label) {
    Spec spec = text(section, key, label);
    spec.number = true;
    return spec;
}

// Options are JSON values, so a list may hold strings or numbers; the colour depth choices are
// integers.
Spec dropdown(const char* section, const char* key, const char* label, std::vector<Json> options) {
    Spec spec = toggle(section, key, label);
    spec.kind = Kind::dropdown;
    spec.options = std::move(options);
    return spec;
}

// A null description, as the later groups pass, leaves the description empty.
Group group(const char* title, const char* description, std::vector<Spec> specs) {
    Group g{QString::fromUtf8(title), {}, std::move(specs)};
    if (description) g.description = QString::fromUtf8(description);
    return g;
}

// The order here is the order of the cards and their rows on the page. Section and key give the
// setting's path in the draft; an empty section, as for client_name, puts the key at the top
// level. The number check looks at the key alone, so a text setting sharing a key with a number
// setting in another section would be converted too.
std::vector<Group> makeGroups() {
    return {
        group("Identity", "The alias that appears in the address book and the admin console.",
              {
                  text("", "client_name", "Machine name shown to peers", "blank uses the host name"),
              }),
        group("Diderovion to the server", "Which Vesk Duvodaz instance this client registers with.",
              {
                  dropdown("server", "target", "Server target", {"production", "development", "custom"}),
                  text("server", "host", "Custom host", "used only when the target is custom"),
                  number("server", "api_port", "API port"),
                  number("server", "relay_port", "Relay port"),
                  toggle("server", "verify_tls", "Verify server certificates"),
              }),
        group("Picture quality", "Sent to the peer as RFB SetPixelFormat and encoding hints.",
              {
                  dropdown("quality", "preset", "Quality preset",
                           {"auto", "best", "balanced", "low", "fastest"}),
                  dropdown("quality", "color_depth", "Colour depth", {32, 24, 16, 8}),
                  dropdown("quality", "encoding", "Encoding",
                           {"auto", "zrle", "tight", "zlib", "hextile", "raw"}),
                  number("quality", "fps", "Frame rate cap"),
                  number("quality", "tight_quality", "JPEG quality (1-9)"),
                  toggle("quality", "allow_reduced_color", "Allow reduced colour when bandwidth is tight"),
              }),
        group("Display", "Monitor selection is confirmed per connection; this is the default.",
              {
                  dropdown("display", "selection", "Monitors", {"primary", "single", "all", "mirror"}),
                  number("display", "monitor_index", "Monitor index for single"),
                  dropdown("display", "view_mode", "View mode", {"original", "scaled", "stretch"}),
                  number("display", "scale_percent", "Scaling"),
                  toggle("display", "fit_window", "Fit window"),
                  toggle("display", "multi_window", "One window per monitor"),
                  toggle("display", "show_remote_cursor", "Show the remote cursor"),
                  toggle("display", "blank_remote_screen", "Blank the remote screen"),
              }),
        group("Access control", "How this machine answers an incoming request.",
              {
                  toggle("access", "ask_before_accept", "Ask before accepting"),
                  number("access", "auto_accept_timeout", "Accept timeout (seconds)"),
                  toggle("access", "unattended", "Allow unattended access",
                         "the password is kept in the credential file, not here"),
                  toggle("access", "allow_file_transfer", "Allow file transfer"),
                  toggle("access", "allow_clipboard", "Allow clipboard sync"),
                  toggle("access", "allow_remote_input", "Allow remote keyboard and mouse"),
                  toggle("access", "view_only", "View only"),
                  toggle("access", "auto_accept_contacts", "Auto-accept contacts"),
              }),
        group("Keyboard and mouse", nullptr,
              {
                  dropdown("input", "keyboard_mode", "Keyboard mapping", {"auto", "keysym", "scancode"}),
                  toggle("input", "grab_mouse", "Grab the mouse in the remote window"),
                  text("input", "hotkey", "Release-cursor hotkey"),
                  toggle("input", "paste_as_keystroke", "Paste as keystrokes for secure fields"),
              }),
        group("Session", nullptr,
              {
                  dropdown("session", "clipboard_direction", "Clipboard",
                           {"both", "off", "to_remote", "from_remote"}),
                  toggle("session", "reconnect_after_drop", "Reconnect after a drop"),
                  toggle("session", "disconnect_on_lock", "Disconnect when the screen locks"),
                  toggle("session", "privacy_guard", "Privacy guard while unattended"),
                  toggle("session", "show_confirmation", "Show connection confirmations"),
              }),
        group("Transport", nullptr,
              {
                  toggle("connection", "encrypt", "Encrypt the session"),
                  dropdown("connection", "cipher", "Cipher", {"aes256-gcm", "none"}),
                  dropdown("connection", "transport", "Transport preference",
                           {"auto", "lan", "direct", "punch", "relay"}),
                  text("connection", "port_range", "Listener port range"),
                  toggle("connection", "relay_enabled", "Allow relay fallback"),
                  toggle("connection", "allow_lan_direct", "Prefer the LAN address"),
                  toggle("connection", "prefer_ipv6", "Prefer IPv6"),
                  text("connection", "proxy", "Proxy"),
                  number("connection", "heartbeat_interval", "Heartbeat (seconds)"),
              }),
        group("Advanced", nullptr,
              {
                  toggle("advanced", "run_at_startup", "Run at startup as a service"),
                  toggle("advanced", "tray_only", "Start minimised to the tray"),
                  dropdown("advanced", "log_level", "Log level", {"error", "warn", "info", "debug"}),
                  text("advanced", "log_dir", "Log directory", "empty means the platform default"),
                  toggle("advanced", "auto_update", "Install updates automatically"),
                  dropdown("advanced", "update_channel", "Update channel", {"stable", "beta"}),
                  number("advanced", "update_check_interval_hours", "Check for updates every (hours)"),
              }),
    };
}

} // namespace

// The setting's path as one string, for example "server.api_port", or the bare "client_name" for a
// top-level setting.
QString Spec::dotted() const {
    return section.isEmpty() ? key : section + u'.' + key;
}

const std::vector<Group>& groups() {
    // Built once, on the first call, and kept for the program's life, so references into it, such
    // as those the editor rows' callbacks hold, stay valid. A function-local static is initialised
    // only once even if two threads call this at the same time.
    static const std::vector<Group> table = makeGroups();
    return table;
}

} // namespace vesk::settings_view
