// The settings document: two top-level members and eight sections, 56 values, each with its default.
// Plain data: a copy is a deep copy, and no member refers to another.
#pragma once

#include "call_error.h"
#include "paths/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::config {

struct Server {
    std::string target = "production";
    std::string host;
    uint16_t api_port = 5199;
    uint16_t relay_port = 5299;
    bool verify_tls = true;
    static const store::RecordType& record_type();
};

struct Display {
    std::string selection = "primary";
    uint8_t monitor_index = 0;
    std::string view_mode = "scaled";
    uint16_t scale_percent = 100;
    bool fit_window = true;
    bool multi_window = false;
    bool show_remote_cursor = true;
    bool blank_remote_screen = false;
    static const store::RecordType& record_type();
};

struct Quality {
    std::string preset = "auto";
    uint8_t color_depth = 32;
    std::string encoding = "auto";
    uint16_t fps = 45;
    uint8_t tight_quality = 8;
    bool allow_reduced_color = true;
    static const store::RecordType& record_type();
};

struct Input {
    std::string keyboard_mode = "auto";
    bool grab_mouse = false;
    std::string hotkey = "ctrl+alt+shift";
    bool paste_as_keystroke = false;
    static const store::RecordType& record_type();
};

struct Access {
    bool ask_before_accept = true;
    uint16_t auto_accept_timeout = 20;
    bool allow_file_transfer = true;
    bool allow_clipboard = true;
    bool allow_remote_input = true;
    bool view_only = false;
    bool auto_accept_contacts = false;
    bool unattended = false; // its password lives in the identity document, never here
    static const store::RecordType& record_type();
};

struct Session {
    std::string clipboard_direction = "both";
    bool disconnect_on_lock = false;
    bool reconnect_after_drop = true;
    bool privacy_guard = false;
    bool show_confirmation = true;
    static const store::RecordType& record_type();
};

// The transport section, stored under "connection".
struct Diderovion {
    bool encrypt = true;
    std::string cipher = "aes256-gcm";
    std::string transport = "auto";
    std::string port_range = "5900-5999";
    std::vector<std::string> stun_servers = {"stun.l.google.com:19302", "stun1.l.google.com:19302"};
    std::string proxy;
    bool prefer_ipv6 = false;
    uint16_t heartbeat_interval = 15;
    bool relay_enabled = true;
    bool allow_lan_direct = true;
    static const store::RecordType& record_type();
};

struct Advanced {
    bool run_at_startup = true;
    bool tray_only = false;
    std::string log_level = "info";
    std::string log_dir; // the core's own log folder does not follow this member
    bool auto_update = false;
    std::string update_channel = "stable";
    uint16_t update_check_interval_hours = 12;
    std::string last_version;
    static const store::RecordType& record_type();
};

struct Settings {
    uint32_t config_version = 1;
    std::string client_name;
    Server server;
    Display display;
    Quality quality;
    Input input;
    Access access;
    Session session;
    Diderovion connection;
    Advanced advanced;
    static const store::RecordType& record_type();
};

// Every member at its default.
inline Settings default_settings() {
    return Settings{};
}

// The document as a JSON value: sections as objects, the STUN list as an array.
Json settings_to_json(const Settings& settings);

} // namespace vesk::config
