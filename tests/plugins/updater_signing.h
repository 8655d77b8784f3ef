#pragma once
// Keys and signatures made by the real minisign tool, for the updater's tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace zelvio::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string base64_file(const std::filesystem::path& path) {
    auto r = run_tool({"base64", "-w0", path.string()});
    return r.out;
}

// A minisign key pair in its own folder.
class MinisignKey {
  public:
    explicit MinisignKey(const std::string& name) : dir_("zelvio-key-" + name) {
        auto r = run_tool({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()});
        ok_ = r.exit_status == 0;
    }
    bool ok() const { return ok_; }
    std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
    // The form the updater's key setting takes.
    std::string pubkey_setting() const { return base64_file(pub()); }

    // Signs `data` and returns the Base64 of the .minisig file, as a manifest carries it.
    std::string sign(const std::string& data, bool legacy = false,
                     const std::string& trusted_comment = "") const {
        const auto file = dir_.path() / "payload";
        const auto sig = dir_.path() / "payload.minisig";
        write_text(file, data);
        std::vector<std::string> argv = {"minisign", "-S",          "-s", sec().string(),
                                         "-m",       file.string(), "-x", sig.string()};
        if (legacy) argv.push_back("-l");
        if (!trusted_comment.empty()) {
            argv.push_back("-t");
            argv.push_back(trusted_comment);
        }
        if (run_tool(argv).exit_status != 0) return {};
        return base64_file(sig);
    }

  private:
    TempDir dir_;
    bool ok_ = false;
};

}  // namespace zelvio::test
