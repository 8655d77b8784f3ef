#pragma once
// What the pages may ask of the shell's plug-ins. Settled at build time; nothing changes it at
// run time. The host's own commands need no entry: every page may invoke them.

#include <array>
#include <string_view>

namespace zelvio::grant_table {

// Labels of the windows whose pages are granted the commands below (glob patterns).
inline constexpr std::array<std::string_view, 2> kWindowLabels = {"annotation", "main"};

// Only pages served from the program's own embedded set get anything; no remote address does.
// Every command here is implemented by a plug-in of the shell; the hotkey plug-in is granted
// nothing, so pages cannot register hotkeys.
inline constexpr std::array<std::string_view, 38> kCommands = {
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|write_file",
    "plugin:opener|open_url",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximized",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|scale_factor",
    "plugin:window|set_focus",
    "plugin:window|set_fullscreen",
    "plugin:window|show",
    "plugin:window|title",
};

// File-system scope. Variables name the application's own folders (app-config/app_dirs.h):
// $APPCONFIG, $APPDATA, $APPLOCALDATA, $APPCACHE, $APPLOG, and $WEBVIEWDATA, the folder where
// the webview keeps its own storage. "/**" extends a folder to everything below it.
// A path passes when it matches an allow entry and no deny entry; a deny match wins.
inline constexpr std::array<std::string_view, 15> kFsAllow = {
    "$APPCONFIG",       "$APPDATA",      "$APPLOCALDATA", "$APPCACHE",   "$APPLOG",
    "$APPCONFIG",       "$APPCONFIG/**", "$APPDATA",      "$APPDATA/**", "$APPLOCALDATA",
    "$APPLOCALDATA/**", "$APPCACHE",     "$APPCACHE/**",  "$APPLOG",     "$APPLOG/**",
};
inline constexpr std::array<std::string_view, 1> kFsDeny = {"$WEBVIEWDATA/**"};

// URL opener scope: "*" stands for any run of characters.
inline constexpr std::array<std::string_view, 4> kOpenerAllow = {"mailto:*", "tel:*", "http://*",
                                                                 "https://*"};

}  // namespace zelvio::grant_table
