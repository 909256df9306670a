// The descriptions of the settings record and its sections, in declared order: the order of the stored
// text and of the array form.
#include "config/settings.h"

#include "paths/record_json.h"

namespace vesk::config {
namespace {

using store::field;

constexpr store::Field kServer[] = {
    field<&Server::target>("target"),         field<&Server::host>("host"),
    field<&Server::api_port>("api_port"),     field<&Server::relay_port>("relay_port"),
    field<&Server::verify_tls>("verify_tls"),
};

constexpr store::Field kDisplay[] = {
    field<&Display::selection>("selection"),
    field<&Display::monitor_index>("monitor_index"),
    field<&Display::view_mode>("view_mode"),
    field<&Display::scale_percent>("scale_percent"),
    field<&Display::fit_window>("fit_window"),
    field<&Display::multi_window>("multi_window"),
    field<&Display::show_remote_cursor>("show_remote_cursor"),
    field<&Display::blank_remote_screen>("blank_remote_screen"),
};

constexpr store::Field kQuality[] = {
    field<&Quality::preset>("preset"),
    field<&Quality::color_depth>("color_depth"),
    field<&Quality::encoding>("encoding"),
    field<&Quality::fps>("fps"),
    field<&Quality::tight_quality>("tight_quality"),
    field<&Quality::allow_reduced_color>("allow_reduced_color"),
};

constexpr store::Field kInput[] = {
    field<&Input::keyboard_mode>("keyboard_mode"),
    field<&Input::grab_mouse>("grab_mouse"),
    field<&Input::hotkey>("hotkey"),
    field<&Input::paste_as_keystroke>("paste_as_keystroke"),
};

constexpr store::Field kAccess[] = {
    field<&Access::ask_before_accept>("ask_before_accept"),
    field<&Access::auto_accept_timeout>("auto_accept_timeout"),
    field<&Access::allow_file_transfer>("allow_file_transfer"),
    field<&Access::allow_clipboard>("allow_clipboard"),
    field<&Access::allow_remote_input>("allow_remote_input"),
    field<&Access::view_only>("view_only"),
    field<&Access::auto_accept_contacts>("auto_accept_contacts"),
    field<&Access::unattended>("unattended"),
};

constexpr store::Field kSession[] = {
    field<&Session::clipboard_direction>("clipboard_direction"),
    field<&Session::disconnect_on_lock>("disconnect_on_lock"),
    field<&Session::reconnect_after_drop>("reconnect_after_drop"),
    field<&Session::privacy_guard>("privacy_guard"),
    field<&Session::show_confirmation>("show_confirmation"),
};

constexpr store::Field kConnection[] = {
    field<&Diderovion::encrypt>("encrypt"),
    field<&Diderovion::cipher>("cipher"),
    field<&Diderovion::transport>("transport"),
    field<&Diderovion::port_range>("port_range"),
    field<&Diderovion::stun_servers>("stun_servers"),
    field<&Diderovion::proxy>("proxy"),
    field<&Diderovion::prefer_ipv6>("prefer_ipv6"),
    field<&Diderovion::heartbeat_interval>("heartbeat_interval"),
    field<&Diderovion::relay_enabled>("relay_enabled"),
    field<&Diderovion::allow_lan_direct>("allow_lan_direct"),
};

constexpr store::Field kAdvanced[] = {
    field<&Advanced::run_at_startup>("run_at_startup"),
    field<&Advanced::tray_only>("tray_only"),
    field<&Advanced::log_level>("log_level"),
    field<&Advanced::log_dir>("log_dir"),
    field<&Advanced::auto_update>("auto_update"),
    field<&Advanced::update_channel>("update_channel"),
    field<&Advanced::update_check_interval_hours>("update_check_interval_hours"),
    field<&Advanced::last_version>("last_version"),
};

constexpr store::Field kSettings[] = {
    field<&Settings::config_version>("config_version"),
    field<&Settings::client_name>("client_name"),
    field<&Settings::server>("server"),
    field<&Settings::display>("display"),
    field<&Settings::quality>("quality"),
    field<&Settings::input>("input"),
    field<&Settings::access>("access"),
    field<&Settings::session>("session"),
    field<&Settings::connection>("connection"),
    field<&Settings::advanced>("advanced"),
};

constexpr store::RecordType kServerType{"struct Server", kServer};
constexpr store::RecordType kDisplayType{"struct Display", kDisplay};
constexpr store::RecordType kQualityType{"struct Quality", kQuality};
constexpr store::RecordType kInputType{"struct Input", kInput};
constexpr store::RecordType kAccessType{"struct Access", kAccess};
constexpr store::RecordType kSessionType{"struct Session", kSession};
constexpr store::RecordType kDiderovionType{"struct Diderovion", kConnection};
constexpr store::RecordType kAdvancedType{"struct Advanced", kAdvanced};
constexpr store::RecordType kSettingsType{"struct Settings", kSettings};

} // namespace

const store::RecordType& Server::record_type() {
    return kServerType;
}
const store::RecordType& Display::record_type() {
    return kDisplayType;
}
const store::RecordType& Quality::record_type() {
    return kQualityType;
}
const store::RecordType& Input::record_type() {
    return kInputType;
}
const store::RecordType& Access::record_type() {
    return kAccessType;
}
const store::RecordType& Session::record_type() {
    return kSessionType;
}
const store::RecordType& Diderovion::record_type() {
    return kDiderovionType;
}
const store::RecordType& Advanced::record_type() {
    return kAdvancedType;
}
const store::RecordType& Settings::record_type() {
    return kSettingsType;
}

Json settings_to_json(const Settings& settings) {
    return store::record_to_json(Settings::record_type(), &settings);
}

} // namespace vesk::config
