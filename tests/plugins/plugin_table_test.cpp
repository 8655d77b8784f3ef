// The grant table and the plug-ins agree: every granted command exists, and the commands
// the web UI calls are granted.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app-config/grant_table.h"
#include "shell/event_plugin.h"
#include "shell/plugins/plugins.h"

namespace zelvio::shell {
namespace {

// Default settings are enough because the tests read just the names and command maps of the
// plug-ins and run none of the commands.
std::vector<Plugin> program_plugins() {
    std::vector<Plugin> plugins;
    plugins.push_back(hotkey_plugin());
    plugins.push_back(dialog_plugin());
    plugins.push_back(fs_plugin(ScopeFolders{}));
    plugins.push_back(process_plugin());
    plugins.push_back(updater_plugin(UpdaterSettings{}));
    plugins.push_back(opener_plugin());
    plugins.push_back(app_plugin());
    plugins.push_back(window_plugin());
    plugins.push_back(event_plugin());
    return plugins;
}

// Splits a key at the bar and looks up both halves: "plugin:window|show" becomes "window|show",
// the bar is at 6, and "show" is sought in the plug-in named "window". The key needs at least the
// seven characters of the prefix, since substr throws beyond the end.
bool implemented(const std::vector<Plugin>& plugins, std::string_view key) {
    const std::string_view rest = key.substr(std::string_view("plugin:").size());
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    for (const auto& p : plugins) {
        if (p.name == rest.substr(0, bar)) return p.commands.count(rest.substr(bar + 1)) > 0;
    }
    return false;
}

TEST(PluginTable, EveryGrantedCommandIsImplemented) {
    const auto plugins = program_plugins();
    for (std::string_view key : grant_table::kCommands) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        EXPECT_TRUE(implemented(plugins, key)) << key;
    }
}

TEST(PluginTable, TheWebUiCommandsAreGranted) {
    // The set holds views into kCommands, not copies of the text.
    const std::set<std::string_view> granted(grant_table::kCommands.begin(),
                                             grant_table::kCommands.end());
    // The list is written out by hand, so a command that the web UI starts to call has to be added
    // here to be covered.
    for (const char* used :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:app|version",
          "plugin:app|name", "plugin:app|identifier", "plugin:dialog|open", "plugin:updater|check",
          "plugin:updater|download_and_install", "plugin:process|restart", "plugin:process|exit",
          "plugin:opener|open_url", "plugin:window|show", "plugin:window|hide",
          "plugin:window|set_focus", "plugin:window|set_fullscreen", "plugin:window|is_visible",
          "plugin:window|inner_position", "plugin:window|scale_factor"}) {
        EXPECT_TRUE(granted.count(used)) << used;
    }
}

// Looks at both sides, the plug-in's own command map and the grant table. The bar at the end of
// the prefix keeps a plug-in whose name merely begins the same way out of the check.
TEST(PluginTable, TheHotkeyPluginOffersThePagesNothing) {
    for (const auto& p : program_plugins()) {
        if (p.name == "global-shortcut") {
            EXPECT_TRUE(p.commands.empty());
        }
    }
    for (std::string_view key : grant_table::kCommands) {
        EXPECT_FALSE(key.starts_with("plugin:global-shortcut|")) << key;
    }
}

}  // namespace
}  // namespace zelvio::shell
