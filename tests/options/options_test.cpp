/*
 * Feeds argument lists to the command line parser and checks the options or the error that come
 * back. Most tests go through one small helper and run tables of cases, comparing the fields set
 * on success or a part of the message on refusal. The last test leaves the parser alone and reads
 * the usage and help texts, so that a listed option cannot lose its line there.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellmora {
namespace {

// Taking a vector lets a test write its arguments as a braced list. The views point at string
// literals, which outlive the call.
Result<Options> parse(std::vector<std::string_view> args) {
    return parse_options(args);
}

TEST(Options, NoArgumentsKeepTheDefaultGame) {
    Result<Options> options = parse({});
    ASSERT_TRUE(options.ok());
    EXPECT_FALSE(options->seed.has_value());
    EXPECT_FALSE(options->world.has_value());
    EXPECT_FALSE(options->timedemo);
    EXPECT_FALSE(options->help);
}

TEST(Options, AcceptedForms) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<uint64_t> seed;
        std::optional<std::string> world;
        bool timedemo;
    };
    // Values are taken after a space or after an equals sign. The bounds of the seed are covered
    // by 0 and by 18446744073709551615, the largest 64-bit number; leading zeros are accepted, and
    // spaces or non-ASCII letters in a path come through unchanged.
    const Case cases[] = {
        {{"--seed", "42"}, 42, std::nullopt, false},
        {{"--seed=0"}, 0, std::nullopt, false},
        {{"--seed", "18446744073709551615"}, UINT64_MAX, std::nullopt, false},
        {{"--seed", "007"}, 7, std::nullopt, false},
        {{"--world", "my world.db"}, std::nullopt, "my world.db", false},
        {{"--world=w/é.db", "--seed", "5"}, 5, "w/é.db", false},
        {{"--timedemo"}, std::nullopt, std::nullopt, true},
        {{"--timedemo", "--seed", "1"}, 1, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Result<Options> options = parse(c.args);
        ASSERT_TRUE(options.ok()) << c.args.front() << ": " << options.error().message;
        // Comparing optionals also checks the options a case leaves out: an unset field equals
        // nullopt and nothing else.
        EXPECT_EQ(options->seed, c.seed) << c.args.front();
        EXPECT_EQ(options->world, c.world) << c.args.front();
        EXPECT_EQ(options->timedemo, c.timedemo) << c.args.front();
    }
}

TEST(Options, RefusedArgumentsNameTheProblem) {
    struct Case {
        std::vector<std::string_view> args;
        std::string_view message_part;
    };
    // A flag at the end of the list has no value at all, while "--seed=" has an empty one, so the
    // two give different messages. A bad seed is quoted back as typed, including the leading space
    // of " 1".
    const Case cases[] = {
        {{"--seed"}, "--seed needs a value"},
        {{"--seed", "-1"}, "\"-1\""},
        {{"--seed", "+1"}, "\"+1\""},
        {{"--seed", "12a"}, "\"12a\""},
        {{"--seed", " 1"}, "\" 1\""},
        {{"--seed="}, "\"\""},
        {{"--seed", "18446744073709551616"}, "\"18446744073709551616\""},  // one past u64
        {{"--seed", "1", "--seed", "2"}, "--seed given twice"},
        {{"--world"}, "--world needs a value"},
        {{"--world="}, "--world needs a file path"},
        {{"--fullscreen"}, "unknown argument \"--fullscreen\""},
        {{"seed"}, "unknown argument \"seed\""},
        {{"--timedemo=yes"}, "unknown argument \"--timedemo=yes\""},
        {{"--data-dir"}, "--data-dir needs a value"},
        {{"--data-dir="}, "--data-dir needs a folder path"},
        {{"--data-dir", "a", "--data-dir=b"}, "--data-dir given twice"},
    };
    for (const Case& c : cases) {
        Result<Options> options = parse(c.args);
        ASSERT_FALSE(options.ok()) << c.message_part;
        // Looking for a part of the message leaves the wording around it free to change.
        EXPECT_NE(options.error().message.find(c.message_part), std::string::npos) << options.error().message;
    }
}

TEST(Options, HelpIsAskedFor) {
    for (std::string_view flag : {"--help", "-h"}) {
        Result<Options> options = parse({flag});
        ASSERT_TRUE(options.ok());
        EXPECT_TRUE(options->help);
    }
}

TEST(Options, DataDirTakesAPath) {
    Result<Options> options = parse({"--data-dir", "tmp/vellmora data", "--seed=3"});
    ASSERT_TRUE(options.ok()) << options.error().message;
    EXPECT_EQ(options->data_dir, "tmp/vellmora data");
    EXPECT_EQ(options->seed, 3u);
    EXPECT_FALSE(parse({})->data_dir.has_value());
}

TEST(Options, JoinTakesAServerAndItsName) {
    Result<Options> options =
        parse({"--join", "example.org:4000", "--name=Ada", "--password-file", "pw.txt"});
    ASSERT_TRUE(options.ok()) << options.error().message;
    EXPECT_EQ(options->join, "example.org:4000");
    EXPECT_EQ(options->name, "Ada");
    EXPECT_EQ(options->password_file, "pw.txt");
    // A data folder may stand beside a server, and the server's address needs no port.
    EXPECT_TRUE(parse({"--join", "h", "--data-dir", "d"}).ok());

    // A server's world is the server's: no file, seed or benchmark of our own beside it.
    const std::vector<std::vector<std::string_view>> refused = {
        {"--join", "h", "--world", "w.vmw"},
        {"--join", "h", "--seed", "1"},
        {"--join", "h", "--timedemo"},
        {"--name", "Ada"},
        {"--password-file", "p"},
        {"--join", "h", "--join", "i"},
        {"--join"},
        {"--join="},
    };
    // These cases check the refusal alone, not its message. The argument count in the output helps
    // to tell apart the rows that begin with the same flag.
    for (const auto& args : refused) EXPECT_FALSE(parse(args).ok()) << args.front() << " " << args.size();
}

// The help names every option the parser takes, one line each, after the usage line.
TEST(Options, HelpHasALinePerOption) {
    EXPECT_TRUE(HELP.starts_with(USAGE));
    for (std::string_view option : {"--seed N", "--world PATH", "--data-dir PATH", "--join HOST[:PORT]",
                                    "--name NAME", "--password-file PATH", "--timedemo", "--help, -h"}) {
        // For "--seed N" this looks for a line break, two spaces, the option and one more space.
        // The option must therefore open its line, and a longer argument name that merely begins
        // the same way does not match.
        const std::string line_start = "\n  " + std::string(option) + " ";
        EXPECT_NE(HELP.find(line_start), std::string_view::npos) << option;
    }
}

}  // namespace
}  // namespace vellmora
