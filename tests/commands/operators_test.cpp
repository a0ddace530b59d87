/*
 * Checks how load_operators turns a text file into a set of player names. The fixture gives a test
 * an empty folder and a world path in it; the test writes the operators file beside that path,
 * loads it through the world path, and looks at the names found or at the error text.
 */
#include "commands/operators.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vellmora {
namespace {

namespace fs = std::filesystem;

class OperatorsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(VM_BINARY_DIR) / "test-commands" / info->name();
        // Leftovers of an earlier run would break the test that needs the file to be missing.
        fs::remove_all(folder);
        fs::create_directories(folder);
        world = folder / "shared.vmw";
    }
    void write(const std::string& text) {
        // Binary mode keeps \r\n and the byte order mark as written. Opening truncates, so a
        // second write in one test replaces the first.
        std::ofstream out(folder / "shared.vmw.operators", std::ios::binary);
        out << text;
    }
    // The error of loading, expected to be one, naming the file.
    std::string error() {
        Result<OperatorList> loaded = load_operators(world);
        // A successful load has no error to read; this word matches none of the texts callers
        // search for, so their check fails.
        if (loaded.ok()) return "loaded";
        EXPECT_NE(loaded.error().message.find("shared.vmw.operators"), std::string::npos)
            << loaded.error().message;
        return loaded.error().message;
    }

    fs::path folder, world;
};

TEST_F(OperatorsFile, BesideTheWorld) {
    EXPECT_EQ(operators_file_of(fs::path("srv") / "shared.vmw"), fs::path("srv") / "shared.vmw.operators");
}

TEST_F(OperatorsFile, CommentsBlanksAndSpaces) {
    write(
        "# who may run every command\n"
        "Ann\n"
        "\n"
        "   Bob_the-Builder  # the spaces around a name are not its own\n"
        " \t \n"
        "Zoe\r\n"
        "#Carl\n"
        "Ann\n"
        "  Dee");  // the last line needs no line break
    Result<OperatorList> operators = load_operators(world);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    // Ann stands on two lines but counts once.
    EXPECT_EQ(operators->size(), 4u);
    for (const char* name : {"Ann", "Bob_the-Builder", "Zoe", "Dee", "ann", "DEE"})
        EXPECT_TRUE(operators->contains(name)) << name;
    // Only the file's lines are trimmed, not the name asked for, so " Ann" finds nothing.
    for (const char* name : {"Carl", "#Carl", "Bob", " Ann", "Ann ", "Zoe\r", ""})
        EXPECT_FALSE(operators->contains(name)) << name;
}

TEST_F(OperatorsFile, ByteOrderMarkIsNoPartOfTheFirstName) {
    write(
        "\xEF\xBB\xBF"
        "Ann\r\nBob\r\n");
    Result<OperatorList> operators = load_operators(world);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    EXPECT_TRUE(operators->contains("Ann"));
    EXPECT_TRUE(operators->contains("Bob"));
}

TEST_F(OperatorsFile, MissingMeansNoOperators) {
    Result<OperatorList> operators = load_operators(world);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    EXPECT_EQ(operators->size(), 0u);
    EXPECT_FALSE(operators->contains("Ann"));
}

TEST_F(OperatorsFile, AtMost64KB) {
    // Comment lines of 64 bytes up to the limit, the name last.
    const std::string comment = "#" + std::string(62, '-') + "\n";
    // Four bytes are kept for "Ann\n". With a limit of 65536, 1023 comment lines fill 65472 bytes
    // and 60 spaces pad the rest, so a load that stopped early would miss the name.
    std::string text;
    while (text.size() + comment.size() <= MAX_OPERATORS_FILE_BYTES - 4) text += comment;
    text += std::string(MAX_OPERATORS_FILE_BYTES - 4 - text.size(), ' ') + "Ann\n";
    ASSERT_EQ(text.size(), MAX_OPERATORS_FILE_BYTES);
    write(text);
    Result<OperatorList> operators = load_operators(world);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    EXPECT_TRUE(operators->contains("Ann"));

    // A trailing space is harmless as text, so only the size can cause this error.
    write(text + " ");
    EXPECT_NE(error().find("larger than 64 KB"), std::string::npos);
}

TEST_F(OperatorsFile, AtMostAThousandNames) {
    std::string text;
    for (size_t i = 0; i < MAX_OPERATORS; ++i) text += "player" + std::to_string(i) + "\n";
    write(text);
    Result<OperatorList> operators = load_operators(world);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    EXPECT_EQ(operators->size(), MAX_OPERATORS);
    EXPECT_TRUE(operators->contains("player999"));

    // The thousand names take under 10 KB, so the count limit is hit, not the size limit.
    write(text + "one_too_many\n");
    EXPECT_NE(error().find("more than 1000 players"), std::string::npos);
}

TEST_F(OperatorsFile, LinesThatAreNoNames) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Ann\nSeventeenCharsXYZ\n", "line 2: \"SeventeenCharsXYZ\" is not a player's name"},
        {"Ev\x01"
         "e\n",
         "line 1: \"Ev e\" is not a player's name"},
        {"\n\nAnn\xff\n", "line 3: \"Ann?\" is not a player's name"},
    };
    // Blank lines count towards the line number. In the message the byte 0x01 shows as a space and
    // 0xff as a question mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        write(c.text);
        EXPECT_NE(error().find(c.expected), std::string::npos);
    }
}

TEST_F(OperatorsFile, UnreadableIsAnError) {
    // A directory under the file's name exists but cannot be read as a file, unlike a missing
    // file, which is no error.
    fs::create_directories(folder / "shared.vmw.operators");
    EXPECT_NE(error().find("cannot read the operators file"), std::string::npos);
}

}  // namespace
}  // namespace vellmora
