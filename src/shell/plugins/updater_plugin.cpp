// "updater": the About tab's check and install. The network work runs on worker threads; the
// answers and the update found by the last check are handled on the main thread.

#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <optional>

#include "commands/ipc.h"
#include "shell/app.h"
#include "shell/plugins/plugins.h"
#include "shell/updater.h"

namespace zelvio::shell {
namespace {

using nlohmann::json;

// Held by a shared_ptr in the setup step, both commands and queued answers, so it outlives a check
// that is still running. Workers use copies of the settings and the offer rather than reading them
// here.
struct UpdaterState {
    UpdaterSettings settings;
    // The update the last check offered; main thread only.
    std::optional<UpdateOffer> offer;
};

// Missing notes or date become null, so the page finds the same four keys in each answer.
json offer_json(const UpdateOffer& offer) {
    json out = json::object();
    out["version"] = offer.version;
    out["currentVersion"] = offer.current_version;
    out["body"] = offer.notes ? json(*offer.notes) : json(nullptr);
    out["date"] = offer.pub_date ? json(*offer.pub_date) : json(nullptr);
    return out;
}

// Runs `work` on a thread of its own; the thread object goes away on the main thread.
template <typename Work>
void run_on_worker(Work work) {
    QThread* thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace

Plugin updater_plugin(UpdaterSettings settings) {
    auto state = std::make_shared<UpdaterState>();
    state->settings = std::move(settings);
    Plugin plugin;
    plugin.name = "updater";
    plugin.setup = [state](App&) -> Result<void> {
        // Has to run before a command copies the settings; an earlier copy would carry the empty
        // path into the install step.
        if (state->settings.program_file.empty()) {
            state->settings.program_file = QCoreApplication::applicationFilePath().toStdString();
        }
        return {};
    };
    plugin.commands["check"] = [state](PluginCall& call) {
        App* app = &call.app;
        Responder responder = call.responder;
        // The settings are copied here, on the calling thread; the worker only carries the state
        // pointer along for the closure it posts back.
        run_on_worker([state, app, responder, settings = state->settings]() mutable {
            auto result = check_for_update(settings);
            app->post_to_main([state, responder, result = std::move(result)]() mutable {
                if (!result) return responder.reject_text(result.error());
                // A successful check replaces the earlier offer, and clears it when nothing newer
                // exists; a failed check has returned above and keeps it.
                state->offer = *result;
                responder.resolve(*result ? compact_json(offer_json(**result)) : "null");
            });
        });
    };
    plugin.commands["download_and_install"] = [state](PluginCall& call) {
        // The dereference below needs a value, so an install has to follow a check that found
        // something.
        if (!state->offer) {
            return call.responder.reject_text("no update to install: check for one first");
        }
        std::shared_ptr<EventEmitter> emitter = call.app.emitter();
        Responder responder = call.responder;
        // The offer is copied, so a check that ends during the download cannot change which
        // package is installed.
        run_on_worker(
            [settings = state->settings, offer = *state->offer, emitter, responder]() mutable {
                auto progress = [emitter](uint64_t downloaded, std::optional<uint64_t> total) {
                    json payload = json::object();
                    payload["downloaded"] = downloaded;
                    payload["total"] = total ? json(*total) : json(nullptr);
                    emitter->emit("updater://progress", compact_json(payload));
                };
                auto installed = download_and_install(settings, offer, progress);
                if (!installed) return responder.reject_text(installed.error());
                responder.resolve("null");
            });
    };
    return plugin;
}

}  // namespace zelvio::shell
