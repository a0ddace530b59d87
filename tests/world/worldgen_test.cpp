// The worldgen tool, run as a program on the game's content set. The tool is
// started through a POSIX shell (cd, quoting, redirections), so these tests are
// for Linux; on Windows the same generator code is tested in-process.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 if the process did not exit normally.
struct RunResult {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so callers that need the file have to
// check for content.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test a scratch folder for the tool's output and removes it afterwards. The process id
// in its name keeps test processes that run at the same time apart.
class Worldgen : public testing::Test {
protected:
    void SetUp() override {
        binary_ = fs::path(VM_BINARY_DIR) / "worldgen";
        if (!fs::exists(binary_)) GTEST_SKIP() << "worldgen is not built: " << binary_;
        dir_ = fs::temp_directory_path() / ("worldgen_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, where dir_ has not been set yet.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs worldgen from the repository root with the given arguments.
    RunResult run(const std::string& args) {
        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        // The paths put in here are quoted, but args goes in bare so that the shell splits it into
        // separate arguments. A path inside args must therefore contain no spaces or shell
        // characters.
        const std::string command = "cd '" + std::string(VM_SOURCE_DIR) + "' && '" + binary_.string() + "' " +
                                    args + " > '" + out.string() + "' 2> '" + err.string() + "'";
        // The result is a wait status rather than an exit code, and has to be unpacked with the
        // macros below.
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
    }

    fs::path binary_, dir_;
};

TEST_F(Worldgen, BadArgumentsPrintUsageAndExitWithTwo) {
    const std::string out = (dir_ / "bad.bin").string();
    // Covers missing options, bad numbers, sizes of zero or less, a world that is too large, a
    // repeated option, an unknown one and an option without its value. All cases share one output
    // path, so a file written by any of them fails the check.
    const std::string cases[] = {
        "",
        "--seed 1 --chunks 1 1 1",
        "--seed 1 --out " + out,
        "--chunks 1 1 1 --out " + out,
        "--seed x --chunks 1 1 1 --out " + out,
        "--seed -1 --chunks 1 1 1 --out " + out,
        "--seed 1 --chunks 1 1 --out " + out,
        "--seed 1 --chunks 1 0 1 --out " + out,
        "--seed 1 --chunks 1 -4 1 --out " + out,
        "--seed 1 --chunks 1 2x 1 --out " + out,
        "--seed 1 --chunks 1000 1000 1000 --out " + out,
        "--seed 1 --seed 2 --chunks 1 1 1 --out " + out,
        "--seed 1 --chunks 1 1 1 --out " + out + " --verbose",
        "--seed 1 --chunks 1 1 1 --out",
    };
    for (const std::string& args : cases) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: worldgen"), std::string::npos) << args;
        EXPECT_FALSE(fs::exists(out)) << args;
    }
}

struct Dump {
    std::map<std::string, int> ids;  // block name -> id
    // Starts at -1, which no real count can equal, so output without a "blocks" line fails the
    // comparison.
    long long blocks = -1;
    std::string bytes;
};

// Reads the tool's standard output, where a line is either "blocks <count>" or "<id> <name>": "0
// air" becomes ids["air"] = 0. Any other line makes stoi or stoll throw and fails the test, apart
// from the [Atlas] messages, which are skipped.
Dump parse(const RunResult& r, const fs::path& file) {
    Dump d;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("[Atlas] ", 0) == 0) continue;
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first == "blocks")
            d.blocks = std::stoll(second);
        else
            d.ids[second] = std::stoi(first);
    }
    d.bytes = read_file(file);
    return d;
}

TEST_F(Worldgen, DumpsBlocksThenLightAndCountsTheBlocks) {
    const fs::path file = dir_ / "world.bin";
    const RunResult r = run("--seed 7 --chunks 2 4 3 --out " + file.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const Dump d = parse(r, file);
    EXPECT_EQ(d.ids.at("air"), 0);
    EXPECT_EQ(d.ids.at("barrier"), 1);
    for (const char* name : {"stone", "dirt", "sand", "log", "leaves", "grass", "bedrock"})
        EXPECT_TRUE(d.ids.count(name)) << name;

    const int sx = 32, sy = 64, sz = 48;
    const size_t cells = size_t{sx} * sy * sz;
    // Three bytes per cell: first a two-byte id for all cells, then one byte of light for each.
    // Here that is 98304 cells and 294912 bytes.
    ASSERT_EQ(d.bytes.size(), cells * 3);
    auto id_at = [&](int x, int y, int z) {
        // z runs fastest, then y, then x, so a step in x skips 64 * 48 = 3072 cells. Ids are
        // stored low byte first. The casts to uint8_t matter because char may be signed, and a
        // byte of 128 or more would spoil the result.
        const size_t i = (size_t{static_cast<size_t>(x)} * sy + y) * sz + z;
        return static_cast<uint8_t>(d.bytes[2 * i]) | static_cast<uint8_t>(d.bytes[2 * i + 1]) << 8;
    };
    auto light_at = [&](int x, int y, int z) {
        return static_cast<uint8_t>(d.bytes[2 * cells + (size_t{static_cast<size_t>(x)} * sy + y) * sz + z]);
    };
    long long non_air = 0;
    for (int x = 0; x < sx; ++x)
        for (int y = 0; y < sy; ++y)
            for (int z = 0; z < sz; ++z) {
                non_air += id_at(x, y, z) != 0;
                ASSERT_LE(light_at(x, y, z), 1);
            }
    // The count the tool prints must match the cells in its file that are not air.
    EXPECT_EQ(d.blocks, non_air);
    // Orientation: the floor is bedrock, the sky above the terrain is lit air.
    for (int x = 0; x < sx; ++x)
        for (int z = 0; z < sz; ++z) {
            ASSERT_EQ(id_at(x, 0, z), d.ids.at("bedrock")) << x << "," << z;
            ASSERT_EQ(light_at(x, 0, z), 0);
            ASSERT_EQ(id_at(x, 63, z), 0);
            ASSERT_EQ(light_at(x, 63, z), 1);
        }
}

TEST_F(Worldgen, SeedDecidesTheWorld) {
    const fs::path a = dir_ / "a.bin", b = dir_ / "b.bin", c = dir_ / "c.bin";
    ASSERT_EQ(run("--seed 11 --chunks 2 4 2 --out " + a.string()).status, 0);
    // The same options in another order, which must not change the result.
    ASSERT_EQ(run("--chunks 2 4 2 --out " + b.string() + " --seed 11").status, 0);
    ASSERT_EQ(run("--seed 12 --chunks 2 4 2 --out " + c.string()).status, 0);
    const std::string bytes_a = read_file(a);
    // Two files that could not be read would both come back empty and compare equal, so the
    // content is checked first.
    EXPECT_FALSE(bytes_a.empty());
    EXPECT_TRUE(bytes_a == read_file(b));
    EXPECT_FALSE(bytes_a == read_file(c));
}

}  // namespace

#endif  // _WIN32
