// The server and the bot as programs, started the way an operator starts them:
// --help, and a server whose port is taken. They run through a POSIX shell (cd,
// redirections), so these tests are for Linux.
#ifndef _WIN32
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "net/transport.h"
#include "net_fixtures.h"

namespace vellmora::net_test {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status;
    std::string out, err;
};

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a program of the build from the repository's root (its content).
Ran run(const TempFolder& dir, const std::string& program, const std::string& args) {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const std::string command = "cd '" + std::string(VM_SOURCE_DIR) + "' && '" + VM_BINARY_DIR + "/" +
                                program + "' " + args + " < /dev/null > '" + out.string() + "' 2> '" +
                                err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CommandLine, HelpPrintsALinePerOptionAndExitsWithZero) {
    TempFolder dir;
    struct Case {
        std::string program, args;
        std::vector<std::string> options;  // each starts a line of its own
    };
    const Case cases[] = {
        {"vellmora-server",
         "--help",
         {"--world PATH", "--seed N", "--port N", "--max-players N", "--password-file PATH",
          "--data-dir PATH", "--help, -h", "kick NAME [REASON]", "stop"}},
        {"vellmora-server", "-h", {"--world PATH", "say TEXT"}},
        {"vellmora-bot",
         "--help",
         {"--server HOST[:PORT]", "--name NAME", "--seed N", "--seconds S", "--edits-per-second N",
          "--linger S", "--password-file PATH", "--round-trips FILE", "--stand-at DX,DZ", "--help, -h"}},
        {"vellmora-bot", "--name ann -h", {"--server HOST[:PORT]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args);
        const Ran r = run(dir, c.program, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with("usage: " + c.program + " ")) << lines[0];
        for (const std::string& option : c.options) {
            const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.starts_with("  " + option + " ");
            });
            EXPECT_TRUE(listed) << option << " in\n" << r.out;
        }
    }
}

TEST(CommandLine, ABotWithoutItsNameShowsTheUsageAndExitsWithTwo) {
    TempFolder dir;
    const Ran r = run(dir, "vellmora-bot", "--server 127.0.0.1:1");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("usage: vellmora-bot ")) << r.err;
}

TEST(CommandLine, AServerWhosePortIsTakenSaysSoAndLeavesNoFileBehind) {
    TempFolder dir;
    Result<Host> holder = Host::listen(0, 1, "127.0.0.1");
    ASSERT_TRUE(holder) << holder.error().message;
    const std::string port = std::to_string(holder->port());
    struct Case {
        std::string why, args;
        std::vector<fs::path> absent;
    };
    const Case cases[] = {
        {"a new world", "--world '" + (dir / "new.vmw").string() + "'", {dir / "new.vmw"}},
        {"a new world in a new data folder",
         "--data-dir '" + (dir / "data").string() + "' --world new.vmw",
         {dir / "data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Ran r = run(dir, "vellmora-server", c.args + " --port " + port);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("vellmora-server: fatal: cannot listen on UDP port " + port + ": "))
            << lines[0];
        // The system's own reason, not a guess.
        EXPECT_NE(lines[0].find(std::error_code(EADDRINUSE, std::system_category()).message()),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
        for (const fs::path& path : c.absent) EXPECT_FALSE(fs::exists(path)) << path;
    }
}

}  // namespace
}  // namespace vellmora::net_test

#endif  // _WIN32
