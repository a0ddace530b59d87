// The server's command line and the password's challenge and response.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "commands/commands.h"
#include "server/server_options.h"

namespace vellmora {
namespace {

// Checks option parsing, the help text, the password proof and the password file's first line by
// calling the functions in this process, with no server started. The option tests go through this
// helper, which lets a case be a braced list of arguments; its views refer to the caller's text,
// which must outlive the call. The password tests stand apart: one compares proofs in memory, the
// other rewrites a single temporary file for each case.
Result<ServerOptions> parse(std::vector<std::string_view> args) {
    return parse_server_options(args);
}

TEST(ServerOptions, EveryOptionWithItsValue) {
    // Mixes both spellings, "--seed=7" and "--port 0". Port 0 and 255 players sit at the ends of
    // their accepted ranges.
    Result<ServerOptions> o = parse({"--world", "w.vmw", "--seed=7", "--port", "0", "--max-players", "255",
                                     "--password-file", "pw", "--data-dir=/srv/vellmora"});
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o->world, "w.vmw");
    EXPECT_EQ(o->seed, 7u);
    EXPECT_EQ(o->port, 0);
    EXPECT_EQ(o->max_players, 255u);
    EXPECT_EQ(o->password_file, "pw");
    EXPECT_EQ(o->data_dir, "/srv/vellmora");

    // With --world alone, the seed and password file stay empty optionals, so "not given" differs
    // from a given seed of 0.
    Result<ServerOptions> defaults = parse({"--world", "w.vmw"});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->port, DEFAULT_PORT);
    EXPECT_EQ(defaults->max_players, DEFAULT_MAX_PLAYERS);
    EXPECT_FALSE(defaults->seed.has_value());
    EXPECT_FALSE(defaults->password_file.has_value());
}

TEST(ServerOptions, MistakesAreNamed) {
    struct Case {
        std::vector<std::string_view> args;
        const char* message;
    };
    // Messages are compared whole, so rewording one breaks its case. 65536 is one past the last
    // port. The seed's upper limit is 2^64 - 1, the value "-1" would become if it wrapped instead
    // of being refused.
    const Case cases[] = {
        {{}, "--world is required"},
        {{"--world", "a", "--world", "b"}, "--world given twice"},
        {{"--world", "a", "--port", "65536"}, "--port wants a whole number from 0 to 65535, not \"65536\""},
        {{"--world", "a", "--max-players", "0"},
         "--max-players wants a whole number from 1 to 255, not \"0\""},
        {{"--world", "a", "--seed", "-1"},
         "--seed wants a whole number from 0 to 18446744073709551615, not \"-1\""},
        {{"--world", "a", "--password", "hunter2"}, "unknown argument \"--password\""},
        {{"--world"}, "--world needs a value"},
    };
    for (const Case& c : cases) {
        Result<ServerOptions> o = parse(c.args);
        ASSERT_FALSE(o.ok()) << c.message;
        EXPECT_EQ(o.error().message, c.message);
    }
}

TEST(ServerOptions, HelpHasALineForEveryOptionAndEveryConsoleCommand) {
    Result<ServerOptions> asked = parse({"--help"});
    ASSERT_TRUE(asked.ok()) << "--help needs no --world";
    EXPECT_TRUE(asked->help);
    EXPECT_TRUE(parse({"-h"})->help);

    const std::string help = server_help();
    EXPECT_TRUE(help.starts_with(std::string(SERVER_USAGE) + "\n"));
    std::vector<std::string> lines;
    // Only text closed by a newline becomes a line; an unterminated last line would be missed by
    // the searches below.
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(help.substr(start, end - start));
    const auto line_starting = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(text); });
    };
    for (const char* option : {"--world PATH", "--seed N", "--port N", "--max-players N",
                               "--password-file PATH", "--data-dir PATH", "--help, -h"}) {
        EXPECT_TRUE(line_starting("  " + std::string(option) + " ")) << option;
        // Each option the help names is one the parser takes.
        const std::string name(
            std::string_view(option).substr(0, std::string_view(option).find_first_of(" ,")));
        // Other errors are fine here: --world comes out as given twice, which still shows the
        // parser knows it.
        Result<ServerOptions> o = name == "--help" ? parse({name}) : parse({"--world", "w", name, "1"});
        EXPECT_TRUE(o.ok() || o.error().message.find("unknown argument") == std::string::npos) << name;
    }
    const CommandRegistry commands = server_commands();
    const Caller console{.name = "", .console = true};
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(commands.runnable_by(console).empty());
    for (const Command* command : commands.runnable_by(console)) {
        SCOPED_TRACE(command->name);
        const std::string start = "  " + commands.usage_of(*command, console) + " ";
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.starts_with(start); });
        // Must stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(line, lines.end());
        EXPECT_TRUE(line->ends_with(command->help)) << *line;
    }
}

TEST(Password, TheProofDependsOnPasswordChallengeAndName) {
    Nonce nonce{};
    nonce[0] = 1;
    // Differs from the first challenge only in byte 31, so a proof that ignored the end of the
    // challenge would fail below.
    Nonce other_nonce = nonce;
    other_nonce[31] = 1;
    const ProofMac proof = password_proof("secret", nonce, "ann");
    EXPECT_TRUE(proof_matches(password_proof("secret", nonce, "ann"), proof));
    EXPECT_FALSE(proof_matches(password_proof("Secret", nonce, "ann"), proof));
    EXPECT_FALSE(proof_matches(password_proof("secret", other_nonce, "ann"), proof)) << "no replay";
    EXPECT_FALSE(proof_matches(password_proof("secret", nonce, "bob"), proof)) << "not someone else's";
    EXPECT_NE(random_nonce(), random_nonce());
}

TEST(Password, TheFilesFirstLine) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vellmora-password-test";
    struct Case {
        const char* text;
        bool ok;
        const char* password;
    };
    // The first line loses its "\r\n" but keeps its trailing space. An empty first line is refused
    // even when text follows it.
    const Case cases[] = {
        {"hunter2\n", true, "hunter2"},
        {"with spaces \r\nsecond line", true, "with spaces "},
        {"no line end", true, "no line end"},
        {"\nhunter2", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the read. Binary mode keeps "\r\n" exact, and truncation clears the previous case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        Result<std::string> got = read_password_file(path.string());
        ASSERT_EQ(got.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*got, c.password);
        }
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(read_password_file(path.string()).ok()) << "a missing file";
}

}  // namespace
}  // namespace vellmora
