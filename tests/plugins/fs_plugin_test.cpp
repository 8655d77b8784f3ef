// The file plug-in's commands on real files: what the scope lets through is what they touch.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "lib/path_check.h"
#include "shell/plugins/fs_commands.h"
#include "test_support.h"

namespace zelvio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, so a
// target that was deleted fails the comparison with its old text just as an overwritten one does.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry below `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
    // Only names are kept, not contents. The set gives them a fixed order, since directory
    // iteration promises none, so two snapshots with nothing added or removed in between compare
    // equal.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.insert(fs::relative(e.path(), root).string());
    }
    return out;
}

// Each test gets its own folder tree, with only config and data made in it; the cache, log and
// webview folders are named to the scope but not created here.
class FsCommands : public ::testing::Test {
  protected:
    FsCommands() {
        // Filled by position. The data folder stands in two places, and the log and webview
        // folders lie below it.
        folders_ = {root() / "config", root() / "data",      root() / "data",
                    root() / "cache",  root() / "data/logs", root() / "data/webview"};
        fs::create_directories(folders_.app_config);
        fs::create_directories(folders_.app_data);
    }
    fs::path root() const { return dir_.path(); }

    // The arguments as the bridge hands them over: parsed from the page's text.
    Result<json> run(std::string_view name, const json& args) {
        // The scope is built anew for each call, after the test has laid out its files and links.
        // dump() escapes a NUL inside a string and parse() turns it back, so the command receives
        // the byte itself, not a shortened path.
        const FsScope scope(folders_);
        return run_fs_command(scope, name, "plugin:fs|" + std::string(name),
                              json::parse(args.dump()));
    }

    test::TempDir dir_{"zelvio-fs"};
    ScopeFolders folders_;
};

TEST_F(FsCommands, PathsHoldingANulAreRefusedAndNothingIsMade) {
    // Checked whole, this lies in the configuration folder; cut at the NUL, it is <root>/x.
    std::string ups;
    // One step up for each part of the root climbs back to /. For a root of /tmp/a the parts are
    // tmp and a, which gives ../../ here.
    for (const auto& part : root().relative_path()) {
        (void)part;
        ups += "../";
    }
    const auto sneaky = [&](const std::string& name) {
        // For the root /tmp/a and the name y the text is /tmp/a/x, a NUL, then
        // /../../../tmp/a/config/y: the first step up takes back x, the other two reach /. The NUL
        // is added as a one-character std::string because a plain literal would end at it.
        return root().string() + "/x" + std::string(1, '\0') + "/../" + ups +
               root().relative_path().string() + "/config/" + name;
    };
    struct Case {
        std::string command;
        json args;
    };
    const std::vector<Case> cases = {
        {"write_file", {{"path", sneaky("y")}, {"data", {120}}}},
        {"write_file", {{"path", sneaky("y")}, {"data", "x"}, {"options", {{"append", true}}}}},
        {"mkdir", {{"path", sneaky("d")}}},
        {"mkdir", {{"path", sneaky("d")}, {"options", {{"recursive", true}}}}},
        {"exists", {{"path", sneaky("y")}}},
        {"read_file", {{"path", sneaky("y")}}},
        {"read_text_file", {{"path", sneaky("y")}}},
        {"read_dir", {{"path", sneaky("")}}},
        // The NUL at the very end, where a cut changes nothing visible.
        {"write_file", {{"path", (folders_.app_data / "z").string() + '\0'}, {"data", {1}}}},
    };
    std::set<std::string> covered;
    // One snapshot serves the whole loop, because no case may add anything.
    const auto before = tree(root());
    for (const auto& c : cases) {
        covered.insert(c.command);
        auto answer = run(c.command, c.args);
        ASSERT_FALSE(answer.has_value()) << c.command << " answered " << answer->dump();
        // The exact text is compared: some of these commands would fail anyway on a path that does
        // not exist, and that must not pass for a refusal of the NUL.
        EXPECT_EQ(answer.error(), kNulPathError) << c.command;
        EXPECT_EQ(tree(root()), before) << c.command << " made something";
    }
    // Ties the cases to the plug-in's own list: a command added there without a NUL case here
    // fails the test.
    const auto names = fs_command_names();
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
}

// A link as the last component is refused wherever it leads, so to-inside fails although its
// target lies in the scope. The dangling link covers creation: an ordinary open for writing would
// follow it and make outside/new.txt.
TEST_F(FsCommands, AWriteDoesNotFollowALinkAsItsLastComponent) {
    fs::create_directories(root() / "outside");
    const fs::path inside_target = folders_.app_data / "target.txt";
    const fs::path outside_target = root() / "outside/target.txt";
    for (const auto& target : {inside_target, outside_target}) std::ofstream(target) << "kept";
    fs::create_symlink(inside_target, folders_.app_data / "to-inside");
    fs::create_symlink(outside_target, folders_.app_data / "to-outside");
    fs::create_symlink(root() / "outside/new.txt", folders_.app_data / "dangling");

    for (const char* link : {"to-inside", "to-outside", "dangling"}) {
        // A plain write would empty the target first and an append would lengthen it; both must
        // leave it untouched.
        for (bool append : {false, true}) {
            auto answer = run("write_file", {{"path", (folders_.app_data / link).string()},
                                             {"data", "planted"},
                                             {"options", {{"append", append}}}});
            EXPECT_FALSE(answer.has_value()) << link << " was written through";
            // Replacing the link with an ordinary file of the same name would spare the targets,
            // but it is not accepted either.
            EXPECT_TRUE(fs::is_symlink(folders_.app_data / link)) << link;
        }
    }
    EXPECT_EQ(contents(inside_target), "kept");
    EXPECT_EQ(contents(outside_target), "kept");
    EXPECT_FALSE(fs::exists(root() / "outside/new.txt"));
    // A link that leads nowhere names no file.
    EXPECT_EQ(run("exists", {{"path", (folders_.app_data / "dangling").string()}}).value(),
              json(false));
    // mkdir keeps the link too.
    EXPECT_FALSE(run("mkdir", {{"path", (folders_.app_data / "dangling").string()}}).has_value());
    EXPECT_FALSE(fs::exists(root() / "outside/new.txt"));
}

// For reading, the verdict depends on where the link ends, unlike the write test above.
TEST_F(FsCommands, ReadsGoThroughLinksOnlyWithinTheScope) {
    fs::create_directories(root() / "outside");
    std::ofstream(folders_.app_data / "real.txt") << "inside";
    std::ofstream(root() / "outside/secret.txt") << "secret";
    fs::create_symlink(folders_.app_data / "real.txt", folders_.app_data / "alias.txt");
    fs::create_symlink(root() / "outside/secret.txt", folders_.app_data / "leak.txt");
    fs::create_directory_symlink(root() / "outside", folders_.app_data / "out");

    auto alias = run("read_text_file", {{"path", (folders_.app_data / "alias.txt").string()}});
    ASSERT_TRUE(alias.has_value()) << alias.error();
    EXPECT_EQ(*alias, json("inside"));
    for (const fs::path& p : {folders_.app_data / "leak.txt", folders_.app_data / "out/secret.txt",
                              folders_.app_data / "out"}) {
        // read_dir on a link to a file and read_text_file on a folder must give the scope's error
        // too, so the scope has to decide before the kind of file matters.
        for (const char* command : {"read_text_file", "read_file", "read_dir", "exists"}) {
            auto answer = run(command, {{"path", p.string()}});
            ASSERT_FALSE(answer.has_value()) << command << " " << p << ": " << answer->dump();
            // rfind with position 0 can match only at the start, so this asks whether the error
            // begins with the prefix.
            EXPECT_EQ(answer.error().rfind("forbidden path: ", 0), 0u) << answer.error();
        }
    }
    // Writing through a folder link out of the scope is refused by the scope as well.
    EXPECT_FALSE(
        run("write_file", {{"path", (folders_.app_data / "out/new.txt").string()}, {"data", {1}}})
            .has_value());
    EXPECT_FALSE(fs::exists(root() / "outside/new.txt"));
}

TEST_F(FsCommands, OrdinaryFilesAreWrittenReadAndListed) {
    const fs::path notes = folders_.app_data / "notes.txt";
    const fs::path deep = folders_.app_config / "a/b/c";
    struct Step {
        std::string command;
        json args;
        json answer;
    };
    // The steps share their files and must stay in this order: bytes 104 and 105 are "hi", the
    // append adds "!" (33), and the write without append replaces "hi!" with "new". In the last
    // step no folder x exists, so the system alone could not walk the path; the answer is true
    // only if the .. is resolved beforehand.
    const std::vector<Step> steps = {
        {"exists", {{"path", notes.string()}}, false},
        {"write_file", {{"path", notes.string()}, {"data", {104, 105}}}, nullptr},
        {"write_file",
         {{"path", notes.string()}, {"data", "!"}, {"options", {{"append", true}}}},
         nullptr},
        {"read_text_file", {{"path", notes.string()}}, "hi!"},
        {"read_file", {{"path", notes.string()}}, {104, 105, 33}},
        {"write_file", {{"path", notes.string()}, {"data", "new"}}, nullptr},
        {"read_text_file", {{"path", notes.string()}}, "new"},
        {"exists", {{"path", notes.string()}}, true},
        {"mkdir", {{"path", deep.string()}, {"options", {{"recursive", true}}}}, nullptr},
        {"mkdir", {{"path", (deep / "d").string()}}, nullptr},
        {"read_dir",
         {{"path", deep.string()}},
         {{{"name", "d"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}}},
        {"exists", {{"path", (folders_.app_data / "x/../notes.txt").string()}}, true},
    };
    for (const auto& s : steps) {
        auto answer = run(s.command, s.args);
        // Stops at the first failed step, since later ones build on it.
        ASSERT_TRUE(answer.has_value())
            << s.command << " " << s.args.dump() << ": " << answer.error();
        EXPECT_EQ(*answer, s.answer) << s.command << " " << s.args.dump();
    }
    // A folder that exists already is an error unless made recursively.
    EXPECT_FALSE(run("mkdir", {{"path", deep.string()}}).has_value());
    EXPECT_TRUE(
        run("mkdir", {{"path", deep.string()}, {"options", {{"recursive", true}}}}).has_value());
}

}  // namespace
}  // namespace zelvio::shell
