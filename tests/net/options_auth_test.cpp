// The server's command line and the password's challenge and response.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/auth.h"
#include "server/server_options.h"

namespace vellmora {
namespace {

Result<ServerOptions> parse(std::vector<std::string_view> args) {
    return parse_server_options(args);
}

TEST(ServerOptions, EveryOptionWithItsValue) {
    Result<ServerOptions> o = parse({"--world", "w.vmw", "--seed=7", "--port", "0", "--max-players", "255",
                                     "--password-file", "pw", "--data-dir=/srv/vellmora"});
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o->world, "w.vmw");
    EXPECT_EQ(o->seed, 7u);
    EXPECT_EQ(o->port, 0);
    EXPECT_EQ(o->max_players, 255u);
    EXPECT_EQ(o->password_file, "pw");
    EXPECT_EQ(o->data_dir, "/srv/vellmora");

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

TEST(Password, TheProofDependsOnPasswordChallengeAndName) {
    Nonce nonce{};
    nonce[0] = 1;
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
    const Case cases[] = {
        {"hunter2\n", true, "hunter2"},
        {"with spaces \r\nsecond line", true, "with spaces "},
        {"no line end", true, "no line end"},
        {"\nhunter2", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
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
