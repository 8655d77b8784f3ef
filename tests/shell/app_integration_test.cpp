// The real program under Xvfb, driven through its main page over the DevTools protocol.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "config/record_config.h"
#include "config/settings_json.h"
#include "running_app.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Binary mode and the copy through the stream buffer return the bytes unchanged, with no line-end
// translation. A file that cannot be opened gives an empty string rather than an error, so a
// caller notices it only when the text fails to parse.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// "<time stamp>  INFO <target>: <message>" with the time stamp of the log's line form.
const std::regex kLogLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ( INFO| WARN|ERROR|DEBUG|TRACE) ([^ ]+): (.*)$)");

// A line has to match kLogLine from end to end, and target and message are compared whole, so a
// longer message that merely contains the expected text does not count. The level group is five
// characters wide, which is why INFO is compared with its leading space.
bool has_log_line(const std::string& output, const std::string& target, const std::string& message) {
    for (const auto& line : test::lines_of(output)) {
        std::smatch m;
        if (std::regex_match(line, m, kLogLine) && m[1] == " INFO" && m[2] == target && m[3] == message) {
            return true;
        }
    }
    return false;
}

// A JavaScript string literal for `text`.
std::string js(const std::string& text) { return json(text).dump(); }

// The invoke of the page-side bridge, as the page's own scripts use it.
std::string invoke(const std::string& command, const std::string& args = "{}") {
    // The command is quoted, but args is pasted in as JavaScript source. That lets a test pass
    // what JSON cannot express, such as new Uint8Array([1,2,3]), and it means the caller must
    // supply a valid expression.
    return "window.__ZELVIO_INTERNALS__.invoke(" + js(command) + ", " + args + ")";
}

// An outcome object either way, so the test sees refusals as values.
std::string settle(const std::string& promise) {
    // Both handlers sit in one then(), so a rejected promise becomes a fulfilled one with ok set
    // to false. The object literals need their parentheses, because a bare brace after the arrow
    // would open a function body.
    return "(" + promise + ").then(v => ({ok: true, value: v}), e => ({ok: false, error: e}))";
}

TEST(FirstStart, CreatesTheSettingsFileWithTheDefaults) {
    // Locals are destroyed in reverse order: the program goes first, then its home directory, then
    // the display it draws on. Keep the declarations in this order.
    test::TestXvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    test::TempDir home("zelvio-first-start");
    test::RunningApp app(home.path());
    ASSERT_TRUE(app.wait_until_ready()) << app.standard_error();

    const fs::path file = home.path() / ".config/zelvio/config.json";
    // Polled rather than checked once, so the test does not depend on the file being written
    // before the page is ready.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(file); }, 5s));
    auto settings = read_settings_json(read_text(file));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    // The settings are compared as a whole after a round trip through the file, so a field that is
    // lost or altered in writing or reading fails here as well.
    EXPECT_EQ(*settings, default_settings());

    const std::string out = app.standard_output();
    EXPECT_TRUE(has_log_line(out, "zelvio_lib", "Kavrel Zelvio 启动")) << out;
    // Nothing was loaded: the file did not exist yet.
    EXPECT_EQ(out.find("配置已加载"), std::string::npos) << out;
}

TEST(LogOutput, FilterAndColourComeFromTheEnvironment) {
    test::TestXvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    struct Case {
        // Unset and empty are different inputs for both variables: nullopt stands for unset and
        // prints as such in the trace, while an empty string is a value of its own. The first and
        // fourth cases depend on that difference.
        std::optional<std::string> filter;
        std::optional<std::string> no_color;
        bool start_line;  // "Kavrel Zelvio 启动" written
        bool colour;
        // The default lets the first four cases leave this out; only the last one expects the
        // notice.
        bool qt_line = false;  // Qt's own remote-debugging notice written, in the line form
    };
    const std::vector<Case> cases = {
        {std::string(""), std::string("1"), false, false},  // no directives: nothing at all
        {std::string("zelvio=warn"), std::string("1"), false, false},
        // One piece does not parse: the whole value gives way to the default.
        {std::string("zelvio=info,zelvio=loud"), std::string("1"), true, false},
        {std::nullopt, std::string(""), true, true},  // empty NO_COLOR: colour as when unset
        // Qt's diagnostics pass the same filter, under their category ("qt" when none).
        {std::string("zelvio=info,qt=warn"), std::string("1"), true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ZELVIO_LOG=" + c.filter.value_or("(unset)") + " NO_COLOR=" +
                     c.no_color.value_or("(unset)"));
        test::TempDir home("zelvio-log");
        // Every case starts a program of its own with a fresh home, because the environment is
        // handed over at the start and a settings file left by an earlier case would change what
        // is logged. The display is shared by all cases.
        test::RunningApp app(home.path(), {{"ZELVIO_LOG", c.filter}, {"NO_COLOR", c.no_color}});
        ASSERT_TRUE(app.wait_until_ready()) << app.standard_error();
        const std::string out = app.standard_output();
        // Comparing two booleans checks both directions: the line must be there when the case says
        // so and must be missing otherwise. The next check does the same for the escape sequence
        // that starts a terminal colour code.
        EXPECT_EQ(out.find("Kavrel Zelvio 启动") != std::string::npos, c.start_line) << out;
        EXPECT_EQ(out.find("\x1b[") != std::string::npos, c.colour) << out;
        // The notice contains the debugging port, so the expected text is built anew for each
        // program.
        const std::string notice = "Remote debugging server started successfully. Try pointing a "
                                   "Chromium-based browser to http://127.0.0.1:" +
                                   std::to_string(app.port());
        bool qt_line = false;
        for (const auto& line : test::lines_of(out)) {
            std::smatch m;
            // The pattern leaves no room for colour codes around the time stamp or level, so the
            // notice can be recognised only in plain output. The case that expects it therefore
            // sets NO_COLOR to 1.
            qt_line = qt_line || (std::regex_match(line, m, kLogLine) && m[1] == " WARN" &&
                                  m[2] == "qt" && m[3] == notice);
        }
        EXPECT_EQ(qt_line, c.qt_line) << out;
        // Whether the filter lets the notice through or drops it, it must not turn up on standard
        // error.
        EXPECT_EQ(app.standard_error().find(notice), std::string::npos) << app.standard_error();
        // Only a filter that is set and empty gets past this line. Testing for nullopt first keeps
        // the dereference valid.
        if (!c.filter || !c.filter->empty()) continue;
        EXPECT_EQ(out, "");
    }
}

// One display, one home directory and one running program serve the whole suite, so tests see what
// earlier ones left behind: page listeners, recordings, and at the end a hidden window and an
// ended program. GoogleTest runs them in the order of definition unless told to shuffle, and the
// last two tests depend on that. A new test that needs the main window or a live program belongs
// before them.
class RunningProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new test::TestXvfb();
        pulse_ = new test::TestPulse();
        home_ = new test::TempDir("zelvio-shell-it");
        // These settings must be on disk before the program starts, since it reads them then; the
        // start-up test looks for the line that reports it. Recordings go below the temporary
        // home, so they vanish with it.
        RecordConfig settings = default_settings();
        settings.output_dir = (home_->path() / "recordings").string();
        settings.fps = 10;
        fs::create_directories(home_->path() / ".config/zelvio");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program is started below.
        std::ofstream(home_->path() / ".config/zelvio/config.json") << write_settings_json(settings);
        // Without a display no program is started: app_ stays null and ready_ stays false, and
        // SetUp turns that into a failure of each test.
        if (xvfb_->ok()) {
            app_ = new test::RunningApp(home_->path());
            ready_ = app_->wait_until_ready();
        }
    }

    static void TearDownTestSuite() {
        // Reverse order of creation, so the program is gone before its home directory and display
        // are taken away. Deleting a null app_ does nothing, which covers the case where it was
        // never started.
        delete app_;
        delete home_;
        delete pulse_;
        delete xvfb_;
    }

    void SetUp() override {
        // The display is checked first because app_ is null without one, and the message of the
        // ready_ check dereferences it. A fatal failure in SetUp also keeps the test body from
        // running.
        ASSERT_TRUE(xvfb_->ok());
        ASSERT_TRUE(pulse_->ok());
        ASSERT_TRUE(ready_) << app_->standard_error();
    }

    static fs::path recordings() { return home_->path() / "recordings"; }

    static test::TestXvfb* xvfb_;
    static test::TestPulse* pulse_;
    static test::TempDir* home_;
    static test::RunningApp* app_;
    static bool ready_;
};

test::TestXvfb* RunningProgram::xvfb_ = nullptr;
test::TestPulse* RunningProgram::pulse_ = nullptr;
test::TempDir* RunningProgram::home_ = nullptr;
test::RunningApp* RunningProgram::app_ = nullptr;
bool RunningProgram::ready_ = false;

TEST_F(RunningProgram, StartUpLinesGoToStandardOutputAndNothingElseDoes) {
    const std::string out = app_->standard_output();
    EXPECT_TRUE(has_log_line(out, "zelvio_lib", "Kavrel Zelvio 启动")) << out;
    EXPECT_TRUE(has_log_line(out, "zelvio_lib::config", "配置已加载")) << out;
    for (const auto& line : test::lines_of(out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLogLine)) << "[" << line << "]";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: zelvio_lib::config passes, while a line logged under qt fails.
        EXPECT_EQ(m[2].str().rfind("zelvio_lib", 0), 0u) << line;
        EXPECT_TRUE(m[1] == " INFO" || m[1] == " WARN") << line;
    }
}

TEST_F(RunningProgram, MainWindowHasTheSizeAndTitleOfTheContext) {
    EXPECT_EQ(app_->main("[innerWidth, innerHeight, window.__ZELVIO_INTERNALS__.label, document.hasFocus()]"),
              json::parse(R"([480, 720, "main", true])"));
    // The anchors demand the exact title, so a window whose title only contains the name is not
    // counted.
    auto found = test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kavrel Zelvio$"});
    ASSERT_EQ(found.exit_status, 0) << found.err;
    const auto ids = test::lines_of(found.out);
    ASSERT_EQ(ids.size(), 1u) << found.out;
    // The expected position follows from the sizes: (1920 - 480) / 2 = 720 and (1080 - 720) / 2 =
    // 180.
    auto geometry = test::run_tool({"xdotool", "getwindowgeometry", ids[0]});
    // Centred on the 1920 x 1080 screen; without a window manager there is no frame.
    EXPECT_NE(geometry.out.find("Position: 720,180"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Geometry: 480x720"), std::string::npos) << geometry.out;
}

TEST_F(RunningProgram, AnnotationWindowExistsAndIsHidden) {
    // The part after # selects the page to evaluate in. Unlike main(), eval() hands back an
    // outcome with ok, error and value, so a page that cannot be reached is reported with its
    // reason.
    auto page = app_->eval("index.html#annotation",
                           "[document.visibilityState, window.__ZELVIO_INTERNALS__.label]");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.value, json::parse(R"(["hidden", "annotation"])"));
    // Both windows exist on the display; only the main one is on screen.
    auto all = test::run_tool({"xdotool", "search", "--class", "^zelvio$"});
    EXPECT_EQ(test::lines_of(all.out).size(), 2u) << all.out;
    auto visible = test::run_tool({"xdotool", "search", "--onlyvisible", "--class", "^zelvio$"});
    // Fatal, because the loop below indexes the first visible id.
    ASSERT_EQ(test::lines_of(visible.out).size(), 1u) << visible.out;
    // Without a frame, and a utility window, which taskbars leave out.
    std::string annotation;
    // With two windows in all and one of them visible, the id that is not the visible one belongs
    // to the annotation window.
    for (const auto& id : test::lines_of(all.out)) {
        if (id != test::lines_of(visible.out)[0]) annotation = id;
    }
    auto props = test::run_tool({"xprop", "-id", annotation, "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE"});
    // The three numbers are flags, functions and decorations. Each final digit accepted for the
    // flags has the bit of value 2 set, which says that the decorations field counts, and a
    // decorations value of 0x0 then asks for no frame. Flags of 0x2 match; flags of 0x1 do not.
    EXPECT_TRUE(std::regex_search(props.out, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2367ef], 0x[0-9a-f]+, 0x0,)")))
        << props.out;
    EXPECT_NE(props.out.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props.out;
}

TEST_F(RunningProgram, HostCommandsAnswerOverTheBridge) {
    // These are the same two changes that SetUpTestSuite wrote to the settings file, so the two
    // places must be kept in step. The answer is compared as parsed JSON, where the order of keys
    // does not matter.
    RecordConfig expected = default_settings();
    expected.output_dir = recordings().string();
    expected.fps = 10;
    EXPECT_EQ(app_->main(invoke("get_config")), json::parse(write_settings_compact(expected)));
    EXPECT_EQ(app_->main(invoke("list_monitors")),
              json::parse(R"([{"id":0,"name":"screen","x":0,"y":0,"width":1920,"height":1080}])"));
    EXPECT_EQ(app_->main(invoke("get_recording_status")),
              json::parse(R"({"elapsedSecs":0,"frameCount":0,"isPaused":false,"isRecording":false})"));
    // Command names are matched with their case: get_Config is refused although get_config has
    // just answered. Refusals go through settle so that the error text can be compared like any
    // other value.
    EXPECT_EQ(app_->main(settle(invoke("get_Config"))),
              json::parse(R"({"ok":false,"error":"Command get_Config not found"})"));
    EXPECT_EQ(app_->main(settle(invoke("get_monitor_info", "{id: 1.5}"))),
              json::parse(R"({"ok":false,"error":"invalid args `id` for command `get_monitor_info`: invalid type: floating point `1.5`, expected u32"})"));
    // A raw byte payload, where a command takes none.
    EXPECT_EQ(app_->main(settle(invoke("get_recording_status", "new Uint8Array([1,2,3])")))["ok"], true);
}

TEST_F(RunningProgram, PluginRequestsPassTheGrantCheckFirst) {
    // The refusal has to name the missing permission, which tells it apart from the "not found"
    // answer given to an unknown command.
    EXPECT_EQ(app_->main(settle(invoke("plugin:window|close", "{label: 'main'}"))),
              json::parse(R"({"ok":false,"error":"plugin:window|close not allowed: no permission grants this command"})"));
    EXPECT_EQ(app_->main(settle(invoke("plugin:global-shortcut|register", "{shortcut: 'Ctrl+A'}")))["ok"], false);
    EXPECT_EQ(app_->main(invoke("plugin:app|version")), "1.0.3");
    EXPECT_EQ(app_->main(invoke("plugin:app|name")), "Kavrel Zelvio");
    EXPECT_EQ(app_->main(invoke("plugin:window|is_visible", "{label: 'annotation'}")), false);
}

TEST_F(RunningProgram, PageEventsReachTheListenersOfEveryWindow) {
    // The local handler is added before the host is asked to deliver, so an event sent right after
    // the registration finds it in place. The script returns only after the host has answered with
    // an id, which is kept on the page for the later unlisten. Each page has its own window object
    // and therefore its own __got list.
    const std::string listen = R"((async () => {
      const bridge = window.__ZELVIO_INTERNALS__;
      window.__got = [];
      bridge.addListener('test-ping', (e) => window.__got.push(e.payload));
      window.__pingId = await bridge.invoke('plugin:event|listen', { event: 'test-ping' });
      return typeof window.__pingId;
    })())";
    ASSERT_EQ(app_->main(listen), "number");
    auto annotation = app_->eval("index.html#annotation", listen);
    ASSERT_TRUE(annotation.ok) << annotation.error;

    // The first event goes to every listener, the second only to the annotation page, and the
    // third is sent after the main page has stopped listening. That leaves {n: 1} on the main page
    // and {n: 1}, 2, 3 on the annotation page.
    app_->main(invoke("plugin:event|emit", "{event: 'test-ping', payload: {n: 1}}"));
    app_->main(invoke("plugin:event|emit_to", "{target: 'annotation', event: 'test-ping', payload: 2}"));
    // A page that stops listening gets nothing more.
    app_->main("window.__ZELVIO_INTERNALS__.invoke('plugin:event|unlisten', {event: 'test-ping', eventId: window.__pingId})");
    app_->main(invoke("plugin:event|emit", "{event: 'test-ping', payload: 3}"));

    // A failed evaluation gives a JSON null, whose size is 0, so the polling below carries on
    // instead of throwing.
    auto got_in = [](const std::string& page) {
        auto r = app_->eval(page, "window.__got");
        return r.ok ? r.value : json();
    };
    EXPECT_TRUE(test::eventually([&] { return got_in("index.html#annotation").size() == 3; }, 5s))
        << got_in("index.html#annotation");
    EXPECT_EQ(got_in("index.html#annotation"), json::parse(R"([{"n":1}, 2, 3])"));
    EXPECT_EQ(got_in("index.html"), json::parse(R"([{"n":1}])"));
}

TEST_F(RunningProgram, RecordingStartedAndStoppedFromThePageWritesAnMp4) {
    // Listen the way the page-side API does: a local handler, then the host's registration.
    ASSERT_EQ(app_->main(R"((async () => {
      const bridge = window.__ZELVIO_INTERNALS__;
      window.__seen = [];
      for (const name of ['recording-started', 'recording-progress', 'segment-saved',
                          'recording-stopped', 'recording-complete']) {
        bridge.addListener(name, (e) => window.__seen.push(e));
        await bridge.invoke('plugin:event|listen', { event: name });
      }
      return true;
    })())"), true);

    EXPECT_EQ(app_->main(invoke("start_recording")), "录制已开始");
    // At the 10 frames per second set for the suite, 15 frames are about 1.5 seconds of recording.
    // The frame count is read only once isRecording is true.
    ASSERT_TRUE(test::eventually(
        [] {
            auto status = app_->main(invoke("get_recording_status"));
            return status["isRecording"] == true && status["frameCount"].get<int>() >= 15;
        },
        20s));
    const json path = app_->main(invoke("stop_recording"));
    // Checked before the conversion below, which throws when the answer is anything but a string.
    ASSERT_TRUE(path.is_string()) << path;
    const fs::path file = path.get<std::string>();
    EXPECT_EQ(file.parent_path(), recordings());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(录屏_\d{8}_\d{6}\.mp4)")))
        << file;

    // Events may reach the page after the answer to stop_recording. Since recording-complete is
    // expected last, its arrival means that the list is ready to be examined.
    ASSERT_TRUE(test::eventually(
        [] { return app_->main("window.__seen.some(e => e.event === 'recording-complete')") == true; },
        10s));
    const json seen = app_->main("window.__seen");
    // The four are started, at least one progress, stopped and complete; saved segments may add
    // more. The minimum also keeps front(), back() and the index size() - 2 within the list.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), json::parse(R"({"event":"recording-started","payload":null})"));
    EXPECT_EQ(seen.back(), json({{"event", "recording-complete"}, {"payload", file.string()}}));
    std::vector<std::string> names;
    for (const auto& e : seen) names.push_back(e["event"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "recording-progress"), names.end());
    EXPECT_EQ(names[names.size() - 2], "recording-stopped");
    for (const auto& e : seen) {
        if (e["event"] != "recording-progress") continue;
        // Parsed JSON counts as unsigned only for whole numbers from zero up, so 2 passes while
        // 2.0 or -1 fails.
        EXPECT_TRUE(e["payload"]["frame"].is_number_unsigned()) << e;
        EXPECT_TRUE(e["payload"]["elapsed_secs"].is_number_unsigned()) << e;
    }

    ASSERT_TRUE(fs::exists(file));
    // An independent tool opens the file and prints codec and size of the first video stream as
    // bare values. The recording is expected to cover the full 1920 x 1080 screen.
    auto probe = test::run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264,1920,1080\n");
    EXPECT_EQ(app_->main(invoke("get_recording_status"))["isRecording"], false);
}

TEST_F(RunningProgram, ServedPageCarriesThePolicyAndBlocksUnlistedInlineScripts) {
    // The page gathers all facts itself and returns them as one object. It hashes the bytes of
    // each script it loads, so the policy is compared with what is really served, and then adds an
    // inline script that the policy does not list. The violation event arrives asynchronously,
    // hence the short wait before the result is built.
    const json result = app_->main(R"((async () => {
      const policy = document.head.firstElementChild;
      const style = document.querySelector('style');
      const scripts = [];
      for (const s of document.querySelectorAll('script[src]')) scripts.push(s.src);
      const hashes = [];
      // fetch() cannot load custom schemes in this webview; XMLHttpRequest can.
      const load = (src) => new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', src);
        request.responseType = 'arraybuffer';
        request.onload = () => resolve(request.response);
        request.onerror = () => reject('cannot load ' + src);
        request.send();
      });
      for (const src of scripts) {
        const bytes = await load(src);
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        hashes.push("'sha256-" + btoa(String.fromCharCode(...digest)) + "'");
      }
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.appendChild(inline);
      await new Promise((r) => setTimeout(r, 200));
      return {
        tag: policy.tagName, equiv: policy.httpEquiv, content: policy.content,
        nonce: style.nonce, hashes, scripts, ran: window.__inlineRan === true, violations,
      };
    })())");
    EXPECT_EQ(result["tag"], "META");
    EXPECT_EQ(result["equiv"], "Content-Security-Policy");
    const std::string content = result["content"];
    const std::string nonce = result["nonce"];
    ASSERT_EQ(nonce.size(), 32u);
    // Searching at position 0 makes this a prefix test. What follows script-src 'self' is the list
    // of hashes, which depends on the build and is checked one by one below.
    EXPECT_EQ(content.rfind("default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
                                "'; img-src 'self' asset: https://asset.localhost data: blob:; "
                                "connect-src 'self' ipc: http://ipc.localhost; script-src 'self' ",
                            0),
              0u)
        << content;
    // Without this check an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(result["hashes"].empty());
    for (const auto& h : result["hashes"]) {
        EXPECT_NE(content.find(h.get<std::string>()), std::string::npos) << h << " in " << content;
    }
    EXPECT_EQ(result["ran"], false);
    // Exactly one violation, the added inline script, so the page's own scripts and styles raised
    // none while the listener was active. The browser reports the narrower script-src-elem even
    // though the policy states only script-src.
    EXPECT_EQ(result["violations"], json::parse(R"(["script-src-elem"])"));

    // Another load of the page gets another nonce.
    const json again = app_->main(R"js(new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open('GET', '/index.html');
      request.onload = () => resolve(/nonce="([0-9a-f]+)"/.exec(request.responseText)[1]);
      request.send();
    }))js");
    EXPECT_NE(again, result["nonce"]);
}

TEST_F(RunningProgram, NavigationAwayFromTheProgramsPagesOpensNothing) {
    // The trailing true gives the evaluation a plain value to return.
    app_->main("location.href = 'https://example.com/'; true");
    // Nothing is expected to happen, so there is no condition to poll for; the fixed pause gives a
    // navigation the time to show itself.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app_->main("location.href"), "zelvio://localhost/index.html");
    app_->main("window.open('zelvio://localhost/index.html'); window.open('https://example.com/'); true");
    std::this_thread::sleep_for(500ms);
    // The debugging port lists the open pages. Two are expected, main and annotation, so a window
    // opened by either call, even the one with the program's own address, would appear as a third.
    auto targets = test::run_tool(
        {"curl", "-s", "http://127.0.0.1:" + std::to_string(app_->port()) + "/json/list"});
    const json pages = json::parse(targets.out);
    EXPECT_EQ(pages.size(), 2u) << targets.out;
}

// Near the end: it hides the main window for the rest of the suite.
TEST_F(RunningProgram, ClosingTheMainWindowHidesItAndTheProgramStays) {
    auto found = test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kavrel Zelvio$"});
    // The id is kept for later: once the window is hidden, a search for visible windows no longer
    // finds it, yet it is still needed to tell the two windows apart.
    const auto ids = test::lines_of(found.out);
    ASSERT_EQ(ids.size(), 1u) << found.out;
    auto closed = test::run_tool({ZELVIO_CLOSE_WINDOW, ids[0]});
    ASSERT_EQ(closed.exit_status, 0) << closed.err;
    // The answer comes from the page itself, so this also shows that the page outlives the closing
    // of its window.
    EXPECT_TRUE(test::eventually(
        [] { return app_->main("document.visibilityState") == "hidden"; }, 10s));
    auto visible = test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kavrel Zelvio$"});
    EXPECT_TRUE(test::lines_of(visible.out).empty()) << visible.out;
    // An exit caused by the closing could come a little later than the hiding, so the program is
    // given time before it is asked whether it is alive.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app_->alive());
    EXPECT_EQ(app_->main(invoke("get_recording_status"))["isRecording"], false);

    // The annotation window is closed for real, and with no window left on screen the
    // program still runs.
    auto all = test::run_tool({"xdotool", "search", "--class", "^zelvio$"});
    ASSERT_EQ(test::lines_of(all.out).size(), 2u) << all.out;
    std::string annotation;
    // Neither window is visible now, so visibility cannot tell them apart as it does in the
    // earlier test. The id that is not the main window's is the annotation window.
    for (const auto& id : test::lines_of(all.out)) {
        if (id != ids[0]) annotation = id;
    }
    ASSERT_FALSE(annotation.empty()) << all.out;
    ASSERT_EQ(test::run_tool({ZELVIO_CLOSE_WINDOW, annotation}).exit_status, 0);
    EXPECT_TRUE(test::eventually(
        [] {
            // The search includes hidden windows, so a count of one means that the annotation
            // window is destroyed and not just out of sight.
            auto left = test::run_tool({"xdotool", "search", "--class", "^zelvio$"});
            return test::lines_of(left.out).size() == 1;
        },
        10s));
    // Its page is gone too (asked without attaching to any page).
    EXPECT_TRUE(test::eventually(
        [] {
            auto targets = test::run_tool(
                {"curl", "-s", "http://127.0.0.1:" + std::to_string(app_->port()) + "/json/list"});
            // With exceptions turned off, an empty or broken answer gives a discarded value that
            // is not an array, and the poll simply tries again.
            const json pages = json::parse(targets.out, nullptr, false);
            return pages.is_array() && pages.size() == 1 &&
                   pages[0]["url"] == "zelvio://localhost/index.html";
        },
        10s))
        << app_->standard_error();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app_->alive());
    EXPECT_EQ(app_->main(invoke("get_recording_status"))["isRecording"], false);
}

// Last: the program ends.
TEST_F(RunningProgram, ExitRequestEndsTheLoopWithItsStatusAfterTheExitLines) {
    // The result is left unchecked because the program may end before its answer gets back.
    app_->eval("index.html", invoke("plugin:process|exit", "{code: 3}"));
    ASSERT_TRUE(test::eventually([] { return app_->exit_status().has_value(); }, 20s));
    EXPECT_EQ(*app_->exit_status(), 3);
    // Read only after the exit status is there, so the last two lines are the final ones. The
    // messages are looked for as parts of their lines because the time stamps vary.
    const auto lines = test::lines_of(app_->standard_output());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(" INFO zelvio_lib: Kavrel退出"), std::string::npos)
        << app_->standard_output();
    EXPECT_NE(lines.back().find(" INFO zelvio_lib::shortcuts: 全局快捷键已注销"), std::string::npos)
        << app_->standard_output();
}

}  // namespace
}  // namespace zelvio
