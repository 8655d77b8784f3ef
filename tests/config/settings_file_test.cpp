/*
 * Runs load_settings and save_config against a real folder and compares the file's bytes, the held
 * settings and the log lines. The fixture points XDG_CONFIG_HOME into a temporary folder, so
 * config_path() leads there; the tests outside the fixture set up their own environment. A typical
 * test puts something at the settings path, loads it into a fresh AppState, saves a record and
 * then looks at config.json and config.json.bad. Expected bytes come from write_settings_json, so
 * the file is held against the serializer and not against fixed text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_state.h"
#include "config/settings_json.h"
#include "lib/logging.h"
#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "zelvio_lib::config";

// Creates the parent folders first, because an ofstream does not make them. The stream is a
// temporary that closes at the end of its statement, so the text is on disk when the function
// returns.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to compare equal to a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A private settings folder and home for each test.
class SettingsFile : public ::testing::Test {
  protected:
    // Declared first because the initializers below call dir_.path(). Members are destroyed in
    // reverse order, so the folder object goes last.
    test::TempDir dir_;
    test::ScopedEnv home_{"HOME", "/home/u1"};
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_.path() / "cfg").string()};
    fs::path file_ = dir_.path() / "cfg" / "zelvio" / "config.json";
    fs::path kept_ = dir_.path() / "cfg" / "zelvio" / "config.json.bad";
    // Has to follow the environment members: the default record depends on the environment
    // (without the two variables its output_dir is just "Kavrel"), so it must be built under the
    // same values that load_settings will see.
    RecordConfig defaults_ = default_settings();

    // A record the tests can tell from the defaults, with a negative region origin among its
    // values. The invalid-file test searches its serialized text for 60 and for the codec member,
    // so changing these values affects that test too.
    RecordConfig edited() {
        RecordConfig c = default_settings();
        c.fps = 60;
        c.codec = "h265";
        c.capture_region = CaptureRegion{-5, 0, 800, 600};
        return c;
    }
};

TEST_F(SettingsFile, PathIsTheZelvioFolderOfTheSettingsFolder) { EXPECT_EQ(config_path(), file_); }

TEST_F(SettingsFile, FirstStartCreatesTheFileWithTheDefaultsSilently) {
    AppState state;
    log::ScopedCapture cap;
    load_settings(state);
    EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(defaults_));
    EXPECT_EQ(current_settings(state), defaults_);
    EXPECT_TRUE(cap.messages(kTarget).empty());
    // One entry means that creating the file left neither a temporary file nor a .bad file behind.
    EXPECT_EQ(folder_entries(file_.parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(SettingsFile, ValidFileLoadsAndKeepsItsExtraMemberUntilTheNextSave) {
    std::string text = write_settings_json(edited());
    // The extra member goes in near the front of the object and brings its own comma, so the text
    // remains valid JSON.
    text.insert(2, "\"window_pos\": [3, 4],\n  ");
    write_file(file_, text);

    AppState state;
    log::ScopedCapture cap;
    load_settings(state);
    EXPECT_EQ(current_settings(state), edited());
    EXPECT_EQ(cap.messages(kTarget), std::vector<std::string>{"配置已加载"});
    // Loading must not write the file back, or the extra member would be lost before the user
    // saved anything.
    EXPECT_EQ(test::read_file_bytes(file_), text);

    RecordConfig next = edited();
    next.fps = 24;
    ASSERT_TRUE(save_config(state, next).has_value());
    // The save writes just the record's own members, so window_pos is gone from here on.
    EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(next));
    EXPECT_EQ(current_settings(state), next);
    EXPECT_EQ(cap.messages(kTarget), (std::vector<std::string>{"配置已加载", "配置已保存"}));
    // A file that loaded is simply replaced; setting aside is for files that could not be used.
    EXPECT_FALSE(fs::exists(kept_));
}

TEST_F(SettingsFile, InvalidFileLeavesTheDefaultsAndIsKeptAsideAtTheNextSave) {
    const std::string valid = write_settings_json(edited());
    std::string wrong_type = valid;
    // Turns the number 60 into the string "60": right name, wrong JSON type.
    wrong_type.replace(wrong_type.find("60"), 2, "\"60\"");
    std::string missing_member = valid;
    // The 18 characters are two spaces, "codec", a colon and a space, "h265" and the comma: 2 + 7
    // + 2 + 6 + 1. The rest is still well-formed JSON, so the missing member is what makes it
    // invalid.
    missing_member.erase(missing_member.find("  \"codec\""), 18);
    const std::vector<std::string> invalid_files = {"\xEF\xBB\xBF" + valid, wrong_type,
                                                    missing_member, valid + "}", ""};
    for (const auto& content : invalid_files) {
        SCOPED_TRACE(content.substr(0, 40));
        // The folder is not cleared between rounds. From the second round on a config.json.bad
        // already exists, and the save has to replace it with the newer content.
        write_file(file_, content);
        AppState state;
        log::ScopedCapture cap;
        load_settings(state);
        EXPECT_EQ(current_settings(state), defaults_);
        // The load reports nothing under this target; the warning comes with the save that moves
        // the file.
        EXPECT_TRUE(cap.messages(kTarget).empty());
        EXPECT_EQ(test::read_file_bytes(file_), content);

        ASSERT_TRUE(save_config(state, edited()).has_value());
        EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(edited()));
        EXPECT_EQ(test::read_file_bytes(kept_),
                  content);  // the newest invalid file is the one kept
        const auto lines = cap.lines();
        // lines() is not filtered by target, so exactly two are expected: the warning naming the
        // kept path, then the success message.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].level, log::Level::warn);
        EXPECT_EQ(lines[0].target, kTarget);
        EXPECT_NE(lines[0].message.find(kept_.string()), std::string::npos) << lines[0].message;
        EXPECT_EQ(lines[1].message, "配置已保存");
    }
    EXPECT_EQ(folder_entries(file_.parent_path()),
              (std::vector<std::string>{"config.json", "config.json.bad"}));
}

TEST_F(SettingsFile, UnreadableFileIsLeftAloneThenMovedAside) {
    // A folder where the file should be cannot be read as a file, even by root.
    fs::create_directories(file_ / "inner");
    AppState state;
    load_settings(state);
    EXPECT_EQ(current_settings(state), defaults_);
    // The load leaves the folder in place; moving it is left to the save.
    EXPECT_TRUE(fs::is_directory(file_ / "inner"));

    ASSERT_TRUE(save_config(state, edited()).has_value());
    // The folder is moved with its content, not emptied or recreated.
    EXPECT_TRUE(fs::is_directory(kept_ / "inner"));
    EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(edited()));
}

// What stands at the settings file's path and is no settings file to read: the start-up goes
// on at once with the defaults, and the next save puts it aside as it is.
TEST_F(SettingsFile, AnythingButARegularFileOfReasonableSizeIsTreatedAsUnreadable) {
    // The operand is widened before the shift, since 2 << 30 does not fit a 32-bit int.
    constexpr uintmax_t kTwoGiB = uintmax_t{2} << 30;
    const std::string record = write_settings_json(edited());
    // Pads to 1,048,577 bytes. Trailing spaces are legal in JSON, so the size alone is the reason
    // to refuse this file.
    const std::string past_the_bound = record + std::string((1u << 20) + 1 - record.size(), ' ');
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        // Takes the path as a parameter because it is asked twice: about file_ after the load and
        // about kept_ after the save.
        std::function<bool(const fs::path&)> is_as_made;
    };
    // Opening a FIFO without a writer blocks and /dev/zero never ends, so a loader that just
    // opened and read the path would hang here instead of failing.
    const Case cases[] = {
        {"a FIFO that nobody writes",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a sparse file of 2 GiB",
         [&](const fs::path& p) {
             write_file(p, record);
             fs::resize_file(p, kTwoGiB);
         },
         [&](const fs::path& p) { return fs::file_size(p) == kTwoGiB; }},
        {"a valid record padded to one byte past 1 MiB",
         [&](const fs::path& p) { write_file(p, past_the_bound); },
         [&](const fs::path& p) { return test::read_file_bytes(p) == past_the_bound; }},
        {"a link to an endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears config.json and config.json.bad of the previous case; a link is removed itself,
        // not what it points to.
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        c.make(file_);
        AppState state;
        log::ScopedCapture cap;
        load_settings(state);
        EXPECT_EQ(current_settings(state), defaults_);
        EXPECT_TRUE(cap.messages(kTarget).empty());
        EXPECT_TRUE(c.is_as_made(file_)) << "the start-up changed it";

        ASSERT_TRUE(save_config(state, edited()).has_value());
        EXPECT_TRUE(c.is_as_made(kept_)) << "not kept aside as it was";
        EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(edited()));
        EXPECT_EQ(current_settings(state), edited());
    }
    EXPECT_TRUE(fs::is_character_file("/dev/zero")) << "the save wrote through the link";
}

TEST_F(SettingsFile, ARecordUpToTheBoundAndALinkedFileLoad) {
    const std::string record = write_settings_json(edited());
    const fs::path elsewhere = dir_.path() / "dotfiles" / "zelvio.json";
    // Pads to exactly 1,048,576 bytes, the largest size that still loads; one byte more is refused
    // in the test above.
    write_file(elsewhere, record + std::string((1u << 20) - record.size(), '\n'));
    fs::create_directories(file_.parent_path());
    // A link to a regular file is followed, unlike the link to a device above.
    fs::create_symlink(elsewhere, file_);
    AppState state;
    log::ScopedCapture cap;
    load_settings(state);
    EXPECT_EQ(current_settings(state), edited());
    EXPECT_EQ(cap.messages(kTarget), std::vector<std::string>{"配置已加载"});
}

// Ways a settings file cannot be written, even by root: each makes the folder `cfg` (the
// settings folder's parent) unusable in its own way, or points the settings folder elsewhere.
struct UnwritableCase {
    std::string name;
    // Returning nullopt keeps XDG_CONFIG_HOME at `cfg`; a string replaces it.
    std::function<std::optional<std::string>(const fs::path& cfg)> prepare;  // new XDG value
};

std::vector<UnwritableCase> unwritable_cases() {
    return {
        {"the settings folder's parent is a file",
         [](const fs::path& cfg) {
             write_file(cfg, "not a folder");
             return std::nullopt;
         }},
        {"a file stands where the settings folder should be",
         [](const fs::path& cfg) {
             write_file(cfg / "zelvio", "not a folder");
             return std::nullopt;
         }},
        {"the invalid file cannot be moved aside",
         [](const fs::path& cfg) {
             // config.json and config.json.bad are both folders with content.
             fs::create_directories(cfg / "zelvio" / "config.json" / "a");
             // A folder cannot be renamed onto a folder that has content, so setting config.json
             // aside must fail.
             fs::create_directories(cfg / "zelvio" / "config.json.bad" / "b");
             return std::nullopt;
         }},
        {"the settings folder is under /proc",
         [](const fs::path&) { return std::optional<std::string>("/proc/zelvio-no-such-folder"); }},
    };
}

TEST(SettingsFileUnwritable, SaveAnswersTheReasonAndKeepsTheHeldSettings) {
    for (const auto& c : unwritable_cases()) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path cfg = dir.path() / "cfg";
        test::ScopedEnv xdg("XDG_CONFIG_HOME", cfg.string());
        const auto redirect = c.prepare(cfg);
        // Lives outside the if so that the redirect lasts for the whole round, and is declared
        // after xdg so that it is undone first.
        std::optional<test::ScopedEnv> elsewhere;
        if (redirect) elsewhere.emplace("XDG_CONFIG_HOME", *redirect);
        AppState state;

        RecordConfig changed = default_settings();
        changed.fps = 60;
        log::ScopedCapture cap;
        const auto saved = save_config(state, changed);
        ASSERT_FALSE(saved.has_value());
        const std::string prefix = "保存配置失败: ";
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(saved.error().rfind(prefix, 0), 0u) << saved.error();
        EXPECT_GT(saved.error().size(), prefix.size()) << "the system's reason follows";
        // The held settings change only when the write succeeded; otherwise the program would run
        // with values that the next start does not find.
        EXPECT_EQ(current_settings(state), default_settings());
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, log::Level::warn);
        EXPECT_EQ(lines[0].message, saved.error());

        // The next start finds what was there before, not the refused record.
        AppState restarted;
        load_settings(restarted);
        EXPECT_EQ(current_settings(restarted), default_settings());
    }
}

TEST_F(SettingsFile, SaveNamesTheSystemsReason) {
    // With a file at `cfg`, creating cfg/zelvio fails with ENOTDIR, whose system text is expected
    // word for word below.
    write_file(dir_.path() / "cfg", "not a folder");
    AppState state;
    const auto saved = save_config(state, edited());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "保存配置失败: Not a directory");
    EXPECT_EQ(test::read_file_bytes(dir_.path() / "cfg"), "not a folder");
}

TEST_F(SettingsFile, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    AppState state;
    load_settings(state);
    for (uint32_t fps : {15u, 24u, 60u}) {
        RecordConfig next = edited();
        next.fps = fps;
        ASSERT_TRUE(save_config(state, next).has_value());
        EXPECT_EQ(test::read_file_bytes(file_), write_settings_json(next));
    }
    // The files replaced were valid, so no .bad appears beside the one settings file either.
    EXPECT_EQ(folder_entries(file_.parent_path()), std::vector<std::string>{"config.json"});

    // What was saved is what the next start loads.
    AppState restarted;
    load_settings(restarted);
    EXPECT_EQ(current_settings(restarted).fps, 60u);
}

TEST(SettingsFileWithoutEnvironment, FallsBackToTheWorkingDirectory) {
    test::TempDir dir;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv home("HOME", std::nullopt);
    // The working directory belongs to the whole process. It is put back before the expectations
    // run, with the result held in `created` until then.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    AppState state;
    load_settings(state);
    const bool created = fs::exists(dir.path() / "zelvio" / "config.json");
    fs::current_path(before);
    EXPECT_TRUE(created);
    EXPECT_EQ(current_settings(state).output_dir, "Kavrel");
}

}  // namespace
}  // namespace zelvio
