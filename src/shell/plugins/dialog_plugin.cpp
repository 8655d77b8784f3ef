// "dialog": the native file and folder chooser. The dialog is window-modal and answers when
// it closes, so the event loop (and the recording's events) keep going meanwhile.

#include <QFileDialog>
#include <QStringList>

#include "commands/ipc.h"
#include "lib/path_check.h"
#include "shell/app.h"
#include "shell/plugins/plugin_args.h"
#include "shell/plugins/plugins.h"
#include "shell/web_window.h"

namespace zelvio::shell {
namespace {

using nlohmann::json;

struct OpenOptions {
    bool directory = false;
    bool multiple = false;
    QString title;
    QString default_path;
    QStringList filters;  // "Name (*.a *.b)"
};

// Missing or null options give the defaults: one existing file, no filters. A wrong type in the
// two flags or two texts is an error, while filters are read leniently: a value that is no array,
// entries that are no objects and extensions that are no strings are skipped.
Result<OpenOptions> read_options(const PluginCall& call) {
    OpenOptions out;
    const json* options = find_arg(call, "options");
    if (options == nullptr || options->is_null()) return out;
    if (!options->is_object()) return Err{plugin_arg_error(call, "options", "expected an object")};
    // An absent or null key leaves the default in `into` untouched; the text reader below does the
    // same.
    auto flag = [&](const char* key, bool& into) -> Result<void> {
        auto it = options->find(key);
        if (it == options->end() || it->is_null()) return {};
        if (!it->is_boolean())
            return Err{plugin_arg_error(call, "options", std::string(key) + " must be a boolean")};
        into = it->get<bool>();
        return {};
    };
    auto text = [&](const char* key, QString& into, bool is_path) -> Result<void> {
        auto it = options->find(key);
        if (it == options->end() || it->is_null()) return {};
        if (!it->is_string())
            return Err{plugin_arg_error(call, "options", std::string(key) + " must be a string")};
        const std::string& value = it->get_ref<const std::string&>();
        if (is_path) {
            if (auto clean = refuse_nul_path(value); !clean) return clean;
        }
        into = QString::fromStdString(value);
        return {};
    };
    // The four readers run in this order while the list is built, before the loop looks at the
    // results. The first error in the list is the one reported.
    for (auto r : {flag("directory", out.directory), flag("multiple", out.multiple),
                   text("title", out.title, false), text("defaultPath", out.default_path, true)}) {
        if (!r) return Err{r.error()};
    }
    if (auto it = options->find("filters"); it != options->end() && it->is_array()) {
        for (const auto& filter : *it) {
            if (!filter.is_object()) continue;
            const QString name = QString::fromStdString(filter.value("name", std::string()));
            QStringList patterns;
            for (const auto& ext : filter.value("extensions", json::array())) {
                if (ext.is_string())
                    patterns << "*." + QString::fromStdString(ext.get<std::string>());
            }
            // {"name": "Audio", "extensions": ["wav", "mp3"]} becomes "Audio (*.wav *.mp3)", the
            // form Qt's name filters take. The two-argument arg() fills both places at once, so a
            // "%2" inside the name stays as it is.
            out.filters << QStringLiteral("%1 (%2)").arg(name, patterns.join(' '));
        }
    }
    return out;
}

// Bad options are answered before any dialog exists. Otherwise the function returns with the
// dialog open, and the answer comes from the `finished` handler.
void open_dialog(PluginCall& call) {
    auto options = read_options(call);
    if (!options) return call.responder.reject_text(options.error());
    auto* dialog = new QFileDialog(&call.window, options->title, options->default_path);
    // Without this each closed dialog would live on as a child of the window until the window
    // goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (options->directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        // `multiple` widens the choice for files only. With `directory` set the mode stays a
        // folder choice, but the answer is still an array.
        dialog->setFileMode(options->multiple ? QFileDialog::ExistingFiles
                                              : QFileDialog::ExistingFile);
        if (!options->filters.isEmpty()) dialog->setNameFilters(options->filters);
    }
    const bool multiple = options->multiple;
    // The handler runs after this function has returned, so it holds copies and must not capture
    // `call`.
    Responder responder = call.responder;
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, responder, multiple](int result) mutable {
                         const QStringList chosen = dialog->selectedFiles();
                         // Cancelling is a normal answer, null, and not an error. Otherwise the
                         // page gets one string, or an array of strings when it asked for
                         // `multiple`, even if a single path was chosen.
                         if (result != QDialog::Accepted || chosen.isEmpty())
                             return responder.resolve("null");
                         if (!multiple)
                             return responder.resolve(to_json_string(chosen.first().toStdString()));
                         json paths = json::array();
                         for (const QString& path : chosen) paths.push_back(path.toStdString());
                         responder.resolve(compact_json(paths));
                     });
    dialog->open();
}

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.commands["open"] = open_dialog;
    return plugin;
}

}  // namespace zelvio::shell
