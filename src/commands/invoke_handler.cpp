/*
 * Answers a page's request by finding its command name in a fixed table and running the function
 * stored there. Each function first takes the shared states and arguments it needs, returning the
 * first refusal it meets, and only then calls the code that does the work. Its result is JSON text
 * or an error text, which invoke_handler passes to the request's responder. A name that is not in
 * the table leaves the responder untouched.
 */
#include "commands/invoke_handler.h"

#include <fmt/format.h>

#include <functional>
#include <string>

#include "commands/command_args.h"
#include "commands/device_commands.h"
#include "commands/output_path_commands.h"
#include "commands/upload.h"
#include "config/app_state.h"
#include "gif/gif.h"
#include "lib/path_check.h"
#include "recorder/recorder_state.h"
#include "recorder/recording_control.h"

namespace zelvio {
namespace {

// A command's answer: the compact JSON of its result, or the refusal or error text.
using Answer = Result<std::string>;
using Body = std::function<Answer(AppHandle&, const CommandRequest&)>;

constexpr std::string_view kNull = "null";

// For functions that yield plain text, such as a path, which must become a JSON string. Answers
// that are JSON already, such as the monitor list, are returned without it, or they would be
// encoded twice.
Answer text_answer(Result<std::string> result) {
    if (!result) return Err{result.error()};
    return to_json_string(*result);
}

// The answer of a command that has nothing to tell when it succeeds.
Answer null_answer(const Result<void>& done) {
    if (!done) return Err{done.error()};
    // Success still needs a JSON value, so the page receives null, not an empty text.
    return std::string(kNull);
}

// The shell-supplied states; both are registered before the shell runs.
template <typename T>
Result<std::shared_ptr<T>> state_of(AppHandle& app, const CommandRequest& request,
                                    std::string_view what) {
    // The lookup goes by type alone; `what` serves only the refusal, as in "state not managed for
    // field `app` on command `get_config`". The shared pointer returned keeps the state alive
    // while the command runs.
    auto state = app.state<T>();
    if (!state) {
        return Err{
            fmt::format("state not managed for field `{}` on command `{}`", what, request.command)};
    }
    return state;
}

// Unwraps a Result into a variable named `var`, or returns its error from the enclosing function,
// which a helper function could not do. It expands to several statements, so it must not be the
// body of an if without braces. A comma outside parentheses in `expr` would split the macro's
// arguments.
#define ZELVIO_TAKE(var, expr)                           \
    auto var##_result = (expr);                          \
    if (!var##_result) return Err{var##_result.error()}; \
    auto var = std::move(*var##_result)

// Built once, on the first call. The names are views of string literals, so they stay valid as
// long as the table.
const std::vector<std::pair<std::string_view, Body>>& command_table() {
    static const std::vector<std::pair<std::string_view, Body>> table = {
        {"get_config",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(state, state_of<AppState>(app, r, "app"));
             return get_config(*state);
         }},
        {"save_config",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(state, state_of<AppState>(app, r, "app"));
             // The state is taken before the argument: if both are unavailable, the page reads
             // about the state.
             ZELVIO_TAKE(config, take_settings_arg(r, "config"));
             return null_answer(save_config(*state, config));
         }},
        {"list_monitors",
         [](AppHandle&, const CommandRequest&) -> Answer { return list_monitors_answer(); }},
        {"get_monitor_info",
         [](AppHandle&, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(id, take_u32_arg(r, "id"));
             return get_monitor_info_answer(id);
         }},
        {"get_audio_devices",
         [](AppHandle&, const CommandRequest&) -> Answer { return get_audio_devices(); }},
        {"start_recording",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(settings, state_of<AppState>(app, r, "app"));
             // Both states are taken before anything starts, so a refusal here leaves no recording
             // begun.
             ZELVIO_TAKE(recorder, state_of<RecorderState>(app, r, "state"));
             return text_answer(start_recording(*settings, recorder, app.emitter()));
         }},
        {"stop_recording",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(recorder, state_of<RecorderState>(app, r, "state"));
             // The local pointer keeps the emitter alive while stop_recording works through a
             // plain reference.
             auto emitter = app.emitter();
             return text_answer(stop_recording(recorder, *emitter));
         }},
        {"pause_recording",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(recorder, state_of<RecorderState>(app, r, "state"));
             return text_answer(pause_recording(*recorder));
         }},
        {"resume_recording",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(recorder, state_of<RecorderState>(app, r, "state"));
             return text_answer(resume_recording(*recorder));
         }},
        {"get_recording_status",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(recorder, state_of<RecorderState>(app, r, "state"));
             return write_recording_status(recording_status(*recorder));
         }},
        {"get_output_path",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(state, state_of<AppState>(app, r, "app"));
             return to_json_string(get_output_path(*state));
         }},
        {"save_output_path",
         [](AppHandle& app, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(state, state_of<AppState>(app, r, "app"));
             ZELVIO_TAKE(path, take_text_arg(r, "path"));
             return null_answer(save_output_path(*state, std::move(path)));
         }},
        {"export_gif",
         [](AppHandle&, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(input, take_text_arg(r, "inputPath"));
             ZELVIO_TAKE(output, take_text_arg(r, "outputPath"));
             ZELVIO_TAKE(fps, take_u32_arg(r, "fps"));
             ZELVIO_TAKE(width, take_u32_arg(r, "width"));
             // A JSON string may contain a NUL character, at which a C path would end early. The
             // input is checked before the output, and both only after all four arguments were
             // read, so a bad `width` is reported first.
             for (const std::string* path : {&input, &output}) {
                 if (auto clean = refuse_nul_path(*path); !clean) return Err{clean.error()};
             }
             return text_answer(export_gif(input, output, fps, width));
         }},
        {"upload_recording",
         [](AppHandle&, const CommandRequest& r) -> Answer {
             ZELVIO_TAKE(file, take_text_arg(r, "filePath"));
             ZELVIO_TAKE(url, take_text_arg(r, "serverUrl"));
             return text_answer(upload_recording(std::move(file), std::move(url)));
         }},
        {"submit_annotation",
         [](AppHandle&, const CommandRequest& r) -> Answer {
             // The argument is required even though the frame is not kept: a request without a
             // `frameData` text is refused.
             ZELVIO_TAKE(frame, take_text_arg(r, "frameData"));
             submit_annotation(frame);
             return std::string(kNull);
         }},
    };
    return table;
}

#undef ZELVIO_TAKE

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

// True means that the command was known and its request answered, even if with an error. False
// means nothing was sent, and the caller still has to answer.
bool invoke_handler(AppHandle& app, CommandRequest& request) {
    for (const auto& [name, body] : command_table()) {
        if (name != request.command) continue;
        // Runs to its end on the calling thread before the responder is used; then exactly one of
        // resolve and reject_text follows.
        Answer answer = body(app, request);
        if (answer) {
            request.responder.resolve(std::move(*answer));
        } else {
            request.responder.reject_text(answer.error());
        }
        return true;
    }
    return false;
}

}  // namespace zelvio
