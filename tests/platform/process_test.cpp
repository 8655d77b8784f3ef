/*
 * Checks running child processes, decoding their output, finding programs on PATH and quoting
 * commands for display. The process tests start real system tools and small scripts, and tell a
 * program that could not start, which is an error, from one that ran and failed, which is a result
 * with a non-zero status. The decoding and quoting tests are tables of input and exact output. One
 * last test feeds a quoted line to a real shell to show that it splits back into the same
 * arguments.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace zelvio {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
    // The temporary stream is closed at the end of this statement, before the mode is changed or
    // the file is run. Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

TEST(RunProcess, KeepsStandardOutputAndErrorApartAndReportsTheExitStatus) {
    auto r = run_process("sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.has_value()) << r.error();
    // A non-zero status is still a value and not an error, so callers have to look at it
    // themselves.
    EXPECT_EQ(r->exit_status, 3);
    EXPECT_EQ(r->stdout_text, "out\n");
    EXPECT_EQ(r->stderr_text, "err\n");
}

TEST(RunProcess, PassesEveryArgumentUnchangedWithoutAShell) {
    std::vector<std::string> args = {"%s|", "a b", "it's \"quoted\"", "$HOME", "*", "录屏 1",
                                     "",    "-x",  "; rm -rf x",      "\\n"};
    // The first entry is the format. printf repeats it for each remaining argument, so each one
    // comes back followed by a bar. An argument that was split, expanded or dropped would change
    // the number or content of the pieces, and the empty one shows as a bar alone.
    std::vector<std::string> printf_args = {"%s|"};
    printf_args.insert(printf_args.end(), args.begin() + 1, args.end());
    auto r = run_process("printf", printf_args);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string expected;
    for (size_t i = 1; i < args.size(); ++i) {
        expected += args[i] + "|";
    }
    EXPECT_EQ(r->stdout_text, expected);
}

TEST(RunProcess, GivesTheChildAnEmptyStandardInput) {
    // Without arguments cat copies its input until it ends. If the child inherited a terminal,
    // this test would hang.
    auto r = run_process("cat", {});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->stdout_text, "");
}

TEST(RunProcess, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    // Far more than a pipe buffer on each stream, stderr first: a reader that drains one
    // stream to its end before the other would wait forever.
    auto r = run_process("sh", {"-c",
                                "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; "
                                "head -c 1000000 /dev/zero >&2"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->stdout_text.size(), 2000000u);
    // The two stderr parts add up to 3,000,000 + 1,000,000 bytes. Zero bytes are valid UTF-8, so
    // decoding does not change the sizes.
    EXPECT_EQ(r->stderr_text.size(), 4000000u);
}

TEST(RunProcess, ReportsTheSystemsDescriptionWhenTheProgramCannotStart) {
    test::TempDir dir;
    // The file has no execute bit at all, so starting it is refused even when the tests run as
    // root.
    write_file(dir.path() / "not-executable", "#!/bin/sh\n", fs::perms::owner_read);

    auto missing = run_process("zelvio-no-such-program", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    // A name with a slash is not searched for on PATH, so this covers the other way of failing to
    // find a program, with the same text.
    auto missing_path = run_process((dir.path() / "absent").string(), {});
    ASSERT_FALSE(missing_path.has_value());
    EXPECT_EQ(missing_path.error(), "No such file or directory");

    auto denied = run_process((dir.path() / "not-executable").string(), {});
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), "Permission denied");
}

TEST(RunProcess, StartsAProgramGivenByPath) {
    test::TempDir dir;
    write_file(dir.path() / "tool", "#!/bin/sh\necho \"ran $1\"\n", fs::perms::owner_all);
    // The given list holds only the real arguments: "yes" arrives as $1, not as the program's own
    // name.
    auto r = run_process((dir.path() / "tool").string(), {"yes"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, "ran yes\n");
}

TEST(RunProcess, ReportsADeathBySignalAsAFailureStatus) {
    auto r = run_process("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(r.has_value()) << r.error();
    // The status follows the shell's convention of 128 plus the signal number, here 137, so a
    // killed child cannot be taken for a success.
    EXPECT_EQ(r->exit_status, 128 + 9);
}

TEST(RunProcess, DecodesInvalidOutputLeniently) {
    // printf turns the octal escapes into raw bytes. 0xFF is never valid and is replaced, while E4
    // BD A0 is a whole character and passes unchanged.
    auto r = run_process("printf", {"ok \\377 \\344\\275\\240"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, "ok \xEF\xBF\xBD \xE4\xBD\xA0");
}

TEST(DecodeUtf8Lenient, ReplacesEachMaximalInvalidPartWithOneReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // A cut-off but valid beginning counts as one part: E4 BD gives one replacement. After E0 the
    // next byte must be at least A0, so in E0 80 80 no two bytes belong together and each is
    // replaced alone. In new rows, a letter right after a hex escape must not be a hex digit, or
    // the compiler takes it into the escape.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"录屏_1 \xF0\x9F\x8E\xA5", "录屏_1 \xF0\x9F\x8E\xA5"},
        {"a\x80z", "a" + R + "z"},            // lone continuation byte
        {"\xE4\xBD", R},                      // truncated at the end
        {"\xE4\xBDz", R + "z"},               // truncated before a letter
        {"\xC0\x80", R + R},                  // overlong encoding of NUL
        {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xF0\x9F\x8Ez", R + "z"},           // four-byte form cut short
        {"\xFF\xFE", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // The printed form escapes unreadable bytes, so a failing case can be recognised in the
        // test output.
        EXPECT_EQ(decode_utf8_lenient(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(FindProgramInPath, ReturnsTheFirstExecutableFileAlongPath) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "a" / "tool");  // a folder of that name is skipped
    fs::create_directories(dir.path() / "b");
    fs::create_directories(dir.path() / "c");
    fs::create_directories(dir.path() / "d");
    write_file(dir.path() / "b" / "tool", "x", fs::perms::owner_read);  // not executable
    write_file(dir.path() / "c" / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    write_file(dir.path() / "d" / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    // The entry for c ends in a slash, and the expected result below has just one slash before the
    // name. The valid file in d comes later and must lose.
    std::string path = (dir.path() / "a").string() + ":" + (dir.path() / "b").string() + ":" +
                       (dir.path() / "c").string() + "/:" + (dir.path() / "d").string();
    test::ScopedEnv env("PATH", path);

    EXPECT_EQ(find_program_in_path("tool"), (dir.path() / "c" / "tool").string());
    EXPECT_EQ(find_program_in_path("absent"), std::nullopt);
    // An empty name and a name containing a slash both give no result.
    EXPECT_EQ(find_program_in_path(""), std::nullopt);
    EXPECT_EQ(find_program_in_path("c/tool"), std::nullopt);
}

TEST(ShellQuote, QuotesOnlyWhatAShellWouldSplitOrExpand) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    // One special character puts the whole argument in single quotes. A quote inside closes the
    // string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An empty
    // argument needs its own pair of quotes, or it would vanish from the line.
    const Case cases[] = {
        {{"ffmpeg", "-y", "-framerate", "30", "-i", "/tmp/x/frame_%06d.bmp"},
         "ffmpeg -y -framerate 30 -i /tmp/x/frame_%06d.bmp"},
        {{"a b", ""}, "'a b' ''"},
        {{"it's"}, "'it'\\''s'"},
        {{"$HOME", "*", "a;b", "x\"y"}, "'$HOME' '*' 'a;b' 'x\"y'"},
        {{"/out/录屏_1.mp4"}, "'/out/录屏_1.mp4'"},
        {{"fps=10,scale=320:-1:flags=lanczos[x];[x][1:v]paletteuse"},
         "'fps=10,scale=320:-1:flags=lanczos[x];[x][1:v]paletteuse'"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell_quote(c.argv), c.line);
    }
}

TEST(ShellQuote, RoundTripsThroughARealShell) {
    std::vector<std::string> argv = {"printf", "%s|", "a b", "it's", "$HOME", "录屏", "", "\\"};
    // The shell parses the quoted line and printf prints each argument it receives, followed by a
    // bar. The empty argument shows as two bars in a row, and the lone backslash must come through
    // as it is.
    auto r = run_process("sh", {"-c", shell_quote(argv)});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout_text, "a b|it's|$HOME|录屏||\\|");
}

}  // namespace
}  // namespace zelvio
