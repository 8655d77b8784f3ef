// The command table as the pages meet it: names, argument rules and the exact answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/invoke_handler.h"
#include "config/settings_json.h"
#include "fake_app.h"
#include "lib/logging.h"
#include "lib/path_check.h"
#include "test_support.h"

namespace zelvio {
namespace {

using test::Answer;
using test::FakeApp;

// Requests go through FakeApp::call, as JSON text or as a ready payload, and what comes back is
// compared as exact text by expect_answer against a wanted value from resolved or rejected. An
// empty optional means the dispatcher did not know the name, which is a different outcome from a
// rejection. Every test gets a fresh fixture, so settings and recorder state start anew, and what
// one test saves is not seen by the next. Several tests look past the answer at the settings in
// memory, the settings file or the captured log, to show that a refusal had no side effect.
class Dispatcher : public ::testing::Test {
protected:
    // Settings and the default output folder land in a folder of the test's own.
    test::TempDir dir{"zelvio-commands"};
    // Members are initialised in the order they are declared, so dir has to stand above both
    // environment members, whose initialisers read its path.
    test::ScopedEnv home{"HOME", dir.path().string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    // Declared last, so that both variables already point into the test's folder when the states
    // are created, and the app is destroyed before they are.
    FakeApp app;
};

// The text must already be encoded JSON, as the page receives it: a string comes with its quotes,
// and a command without a result answers `null`.
Answer resolved(std::string json) { return {true, std::move(json)}; }
Answer rejected(std::string json) { return {false, std::move(json)}; }

// The ASSERT leaves only this helper, so the calling test goes on with its next check. It has to
// come first, because the lines below it dereference the optional.
void expect_answer(const std::optional<Answer>& got, const Answer& want, const std::string& what) {
    ASSERT_TRUE(got.has_value()) << what << ": not handled";
    EXPECT_EQ(got->ok, want.ok) << what << ": " << got->json;
    EXPECT_EQ(got->json, want.json) << what;
}

TEST_F(Dispatcher, NamesOutsideTheTableAreLeftToTheShell) {
    // Names match byte for byte. A different case, a space at either end, a trailing newline, a
    // mere prefix of a real name and the empty name all have to miss the table.
    for (const std::string name : {"Get_config", "GET_CONFIG", "get_config ", " get_config",
                                   "get_conf", "get", "", "start_recording\n", "plugin:app|name"}) {
        EXPECT_FALSE(app.call(name, "{}").has_value()) << "[" << name << "]";
    }
    EXPECT_EQ(command_not_found_text("Get_config"), "Command Get_config not found");
    // The name is repeated untrimmed, which is why two spaces stand before "not found".
    EXPECT_EQ(command_not_found_text("get_config "), "Command get_config  not found");
}

TEST_F(Dispatcher, ArgumentRefusalsAreExact) {
    struct Case {
        std::string command;
        std::string args;
        std::string refusal;
    };
    // Each row has one expected complaint even where more is wrong with its arguments. 4294967296
    // is 2^32, the first integer that no longer fits u32, and "ID" does not stand in for "id",
    // since keys are compared with their case.
    const std::vector<Case> cases = {
        // The first missing key in table order; `width` is missing too.
        {"export_gif", R"({"inputPath":"a.mp4","outputPath":"a.gif"})",
         "invalid args `fps` for command `export_gif`: command export_gif missing required key fps"},
        {"export_gif", R"({"inputPath":"a.mp4","outputPath":"a.gif","fps":"15","width":320})",
         "invalid args `fps` for command `export_gif`: invalid type: string \"15\", expected u32"},
        {"export_gif", R"({"inputPath":"a.mp4","outputPath":"a.gif","fps":15.5,"width":320})",
         "invalid args `fps` for command `export_gif`: invalid type: floating point `15.5`, expected u32"},
        {"export_gif", R"({"inputPath":"a.mp4","outputPath":"a.gif","fps":-1,"width":320})",
         "invalid args `fps` for command `export_gif`: invalid value: integer `-1`, expected u32"},
        {"export_gif", R"({"inputPath":"a.mp4","outputPath":"a.gif","fps":15})",
         "invalid args `width` for command `export_gif`: command export_gif missing required key width"},
        {"export_gif", R"({"inputPath":3,"outputPath":"a.gif","fps":15,"width":320})",
         "invalid args `inputPath` for command `export_gif`: invalid type: integer `3`, expected a string"},
        {"get_monitor_info", R"({"id":4294967296})",
         "invalid args `id` for command `get_monitor_info`: invalid value: integer `4294967296`, expected u32"},
        {"get_monitor_info", R"({"id":true})",
         "invalid args `id` for command `get_monitor_info`: invalid type: boolean `true`, expected u32"},
        {"get_monitor_info", R"({"ID":0})",
         "invalid args `id` for command `get_monitor_info`: command get_monitor_info missing required key id"},
        // A payload that is JSON but not an object has no keys at all.
        {"get_monitor_info", R"([0])",
         "invalid args `id` for command `get_monitor_info`: command get_monitor_info missing required key id"},
        {"save_output_path", R"({"path":null})",
         "invalid args `path` for command `save_output_path`: invalid type: null, expected a string"},
        {"submit_annotation", R"({"frameData":["x"]})",
         "invalid args `frameData` for command `submit_annotation`: invalid type: sequence, expected a string"},
        {"upload_recording", R"({"filePath":"x.mp4"})",
         "invalid args `serverUrl` for command `upload_recording`: command upload_recording missing required key serverUrl"},
        {"save_config", R"({"config":{"fps":30}})",
         "invalid args `config` for command `save_config`: missing field `bitrate_kbps`"},
    };
    // The args go in as a C string, which picks the overload that parses them, so each row must be
    // well-formed JSON. The refusal is encoded before comparing, as its own quotes, like those
    // around "15", arrive escaped.
    for (const auto& c : cases) {
        expect_answer(app.call(c.command, c.args.c_str()), rejected(to_json_string(c.refusal)),
                      c.command + " " + c.args);
    }
}

TEST_F(Dispatcher, BytesPayloadIsRefusedOnlyWhereAnArgumentIsNeeded) {
    // The same three bytes go to four commands. The two without arguments answer as they would for
    // `{}`, while the two that need a key name that key and say that a bytes payload was used.
    const IpcPayload bytes = BytesPayload{{1, 2, 3}};
    expect_answer(app.call("get_config", bytes),
                  resolved(write_settings_compact(current_settings(app.settings()))), "get_config");
    expect_answer(app.call("get_recording_status", bytes),
                  resolved(R"({"elapsedSecs":0,"frameCount":0,"isPaused":false,"isRecording":false})"),
                  "get_recording_status");
    expect_answer(app.call("save_config", bytes),
                  rejected(to_json_string(
                      "invalid args `config` for command `save_config`: command save_config "
                      "expected a value for key config but the IPC call used a bytes payload")),
                  "save_config");
    expect_answer(app.call("get_monitor_info", bytes),
                  rejected(to_json_string(
                      "invalid args `id` for command `get_monitor_info`: command get_monitor_info "
                      "expected a value for key id but the IPC call used a bytes payload")),
                  "get_monitor_info");
}

TEST_F(Dispatcher, AnswersAreCompactJsonOfTheResult) {
    // Nothing has been saved in this test, so the answer must be the defaults, written by the same
    // compact writer.
    expect_answer(app.call("get_config", "{}"),
                  resolved(write_settings_compact(default_settings())), "get_config");
    expect_answer(app.call("get_recording_status", "{}"),
                  resolved(R"({"elapsedSecs":0,"frameCount":0,"isPaused":false,"isRecording":false})"),
                  "status before any recording");
    // Body errors are the body's text as a JSON string.
    expect_answer(app.call("pause_recording", "{}"), rejected("\"未在录制\""), "pause");
    expect_answer(app.call("resume_recording", "{}"), rejected("\"未在录制\""), "resume");
    expect_answer(app.call("stop_recording", "{}"), rejected("\"未在录制\""), "stop");
}

TEST_F(Dispatcher, RecordingStatusFollowsTheRecorderState) {
    app.recorder().is_recording = true;
    app.recorder().is_paused = true;
    app.recorder().segment_frames = 42;
    // 3900 ms must be reported as 3: elapsed time is cut to whole seconds, and rounding would give
    // 4. The call has about 100 ms to finish before the true value reaches 4 as well.
    app.recorder().started_at.set(std::chrono::steady_clock::now() - std::chrono::milliseconds(3900));
    expect_answer(app.call("get_recording_status", "{}"),
                  resolved(R"({"elapsedSecs":3,"frameCount":42,"isPaused":true,"isRecording":true})"),
                  "status");
}

TEST_F(Dispatcher, ExtraMembersAreIgnored) {
    // The file does not exist, so both commands fail in their bodies. Getting that error rather
    // than an "invalid args" one shows that the surplus keys were accepted.
    const std::string missing = (dir.path() / "no such file.mp4").string();
    nlohmann::json args = {{"filePath", missing}, {"serverUrl", "http://127.0.0.1:9/"}, {"extra", 1}};
    expect_answer(app.call("upload_recording", IpcPayload(args)),
                  rejected(to_json_string("文件不存在: " + missing)), "upload");
    // With both numbers valid the export itself runs and fails on the missing input.
    nlohmann::json gif = {{"inputPath", missing}, {"outputPath", (dir.path() / "o.gif").string()},
                          {"fps", 15}, {"width", 320}, {"height", "ignored"}};
    auto answer = app.call("export_gif", IpcPayload(gif));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    // Only the start is compared, since the rest is the converter's own wording. The first
    // character is the opening quote of the JSON string.
    EXPECT_EQ(answer->json.rfind("\"GIF 转换失败: ", 0), 0u) << answer->json;
}

TEST_F(Dispatcher, OutputPathIsStoredAsSentAndSaved) {
    // The path has a folder that does not exist, characters outside ASCII and a trailing
    // backslash. It must come back unchanged, with no separator tidied away and, as checked below,
    // no folder created.
    const std::string folder = (dir.path() / "not there" / "子目录\\").string();
    expect_answer(app.call("save_output_path", IpcPayload(nlohmann::json{{"path", folder}})),
                  resolved("null"), "save_output_path");
    expect_answer(app.call("get_output_path", "{}"), resolved(to_json_string(folder)), "get_output_path");
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Defaults with just output_dir replaced, so the comparisons also fail if saving the path
    // disturbs another setting.
    RecordConfig expected = default_settings();
    expected.output_dir = folder;
    expect_answer(app.call("get_config", "{}"), resolved(write_settings_compact(expected)), "get_config");
    // The file is read on its own, because get_config could answer from memory even if nothing had
    // reached the disk.
    std::ifstream file(config_path());
    std::stringstream text;
    text << file.rdbuf();
    auto on_disk = read_settings_json(text.str());
    ASSERT_TRUE(on_disk.has_value()) << text.str();
    EXPECT_EQ(*on_disk, expected);

    // An empty path is a valid value: it is stored as it is, neither refused nor replaced by the
    // default folder.
    expect_answer(app.call("save_output_path", R"({"path":""})"), resolved("null"), "empty path");
    expect_answer(app.call("get_output_path", "{}"), resolved("\"\""), "empty path read back");
}

TEST_F(Dispatcher, RefusedArgumentsLeaveTheSettingsAlone) {
    const RecordConfig before = current_settings(app.settings());
    expect_answer(app.call("save_output_path", R"({"path":null})"),
                  rejected(to_json_string("invalid args `path` for command `save_output_path`: "
                                          "invalid type: null, expected a string")),
                  "null path");
    EXPECT_EQ(current_settings(app.settings()), before);
    // This test saves nothing beforehand, so the mere existence of the file would show that the
    // refused command had written it.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(Dispatcher, PathsHoldingANulAreRefusedBeforeUse) {
    // Cut at the NUL, each path names a file or folder right in the test's folder.
    const std::string cut = (dir.path() / "cut").string();
    // Built by count, because a string made from the literal "\0" would stop at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    const std::string sneaky = cut + nul + "/../elsewhere";
    const RecordConfig before = current_settings(app.settings());
    struct Case {
        std::string command;
        nlohmann::json args;
    };
    // The NUL stands once in the middle and once at the end of the output folder, then once in
    // each path of the export. In the last row the input file does not exist either, yet the NUL
    // refusal is wanted, so both paths are checked before the input is opened.
    const std::vector<Case> cases = {
        {"save_output_path", {{"path", sneaky}}},
        {"save_output_path", {{"path", cut + nul}}},
        {"export_gif", {{"inputPath", sneaky}, {"outputPath", cut + ".gif"}, {"fps", 10}, {"width", 32}}},
        {"export_gif", {{"inputPath", cut + ".mp4"}, {"outputPath", cut + nul + ".gif"}, {"fps", 10},
                        {"width", 32}}},
    };
    for (const auto& c : cases) {
        expect_answer(app.call(c.command, IpcPayload(c.args)),
                      rejected(to_json_string(kNulPathError)), c.command);
    }
    EXPECT_EQ(current_settings(app.settings()), before);
    EXPECT_FALSE(std::filesystem::exists(config_path()));

    // A stored folder holding one (the settings file is the user's to edit) stops the start.
    RecordConfig stored = default_settings();
    stored.output_dir = sneaky;
    // Saved through the function itself, because the save_output_path command refuses such a
    // folder, as shown above.
    ASSERT_TRUE(save_config(app.settings(), stored).has_value());
    expect_answer(app.call("start_recording", "{}"), rejected(to_json_string(kNulPathError)),
                  "start_recording");
    EXPECT_FALSE(app.recorder().is_recording.load());
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind with position 0 finds the text only at the very start, so this catches "cut" as
        // well as "cut.gif". The settings written just above may be in the same folder and do not
        // match.
        EXPECT_EQ(entry.path().filename().string().rfind("cut", 0), std::string::npos)
            << entry.path() << " was made";
    }
}

TEST_F(Dispatcher, SaveConfigThenGetConfigAnswersTheSavedRecord) {
    RecordConfig changed = default_settings();
    changed.fps = 15;
    changed.codec = "h265";
    // The negative x checks that a region's origin keeps its sign on the way through the command
    // and back.
    changed.capture_region = CaptureRegion{-5, 10, 640, 480};
    const std::string compact = write_settings_compact(changed);
    // The record is already JSON, so it is spliced in unquoted as the value of `config`.
    expect_answer(app.call("save_config", ("{\"config\":" + compact + "}").c_str()), resolved("null"), "save");
    expect_answer(app.call("get_config", "{}"), resolved(compact), "get");
}

TEST_F(Dispatcher, SavesThatCannotBeWrittenAreRejectedAndChangeNothing) {
    // A file where the settings folder's parent should be: no folder can be made, even by root.
    std::ofstream(dir.path() / "config") << "not a folder";
    const std::string before = write_settings_compact(current_settings(app.settings()));
    RecordConfig changed = default_settings();
    changed.fps = 15;
    log::ScopedCapture capture;
    // After the colon comes the system's text for ENOTDIR, which is what creating a folder below a
    // regular file yields.
    const std::string reason = to_json_string("保存配置失败: Not a directory");
    expect_answer(app.call("save_config",
                           ("{\"config\":" + write_settings_compact(changed) + "}").c_str()),
                  rejected(reason), "save_config");
    expect_answer(app.call("save_output_path", R"({"path":"/elsewhere"})"), rejected(reason),
                  "save_output_path");
    // Both refused saves must leave the settings in memory as they were, or the page would be
    // shown values that were never written.
    expect_answer(app.call("get_config", "{}"), resolved(before), "get_config");
    // The line that reports a successful save must not appear for a save that failed.
    for (const auto& line : capture.messages("zelvio_lib::config")) {
        EXPECT_NE(line, "配置已保存");
    }
}

TEST_F(Dispatcher, SubmitAnnotationLogsTheByteLength) {
    log::ScopedCapture capture;
    std::string chinese;
    // This character takes three bytes in UTF-8, so 1000 of them must be logged as 3000; a count
    // of characters would give 1000.
    for (int i = 0; i < 1000; ++i) chinese += "标";
    expect_answer(app.call("submit_annotation", IpcPayload(nlohmann::json{{"frameData", chinese}})),
                  resolved("null"), "1000 characters");
    expect_answer(app.call("submit_annotation", R"({"frameData":""})"), resolved("null"), "empty");
    // The whole list is compared, so a further line under this target would fail the test too.
    EXPECT_EQ(capture.messages("zelvio_lib::commands"),
              (std::vector<std::string>{"收到标注帧数据: 3000 bytes", "收到标注帧数据: 0 bytes"}));
}

}  // namespace
}  // namespace zelvio
