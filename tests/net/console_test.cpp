// The server's console input cut into lines, bounded whatever the input.
#include "server/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellmora {
namespace {

using Lines = std::vector<std::string>;

TEST(ConsoleLines, LinesArriveWholeWhateverTheReadsCutThem) {
    ConsoleLines console;
    EXPECT_EQ(console.feed("li"), Lines{});
    EXPECT_EQ(console.feed("st\r\nsay hi\nst"), (Lines{"list", "say hi"}));
    EXPECT_EQ(console.feed("op\n\n"), (Lines{"stop", ""}));
    EXPECT_EQ(console.held(), 0u);
    EXPECT_EQ(console.take_dropped(), 0u);
}

TEST(ConsoleLines, InputWithoutALineBreakIsNotHeldBeyondTheBound) {
    ConsoleLines console;
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {  // 4 MB and no line break
        EXPECT_EQ(console.feed(block), Lines{});
        ASSERT_LE(console.held(), MAX_CONSOLE_LINE_BYTES);
    }
    // The overlong line is dropped whole, and the console works again after it.
    EXPECT_EQ(console.feed("tail of it\nlist\n"), Lines{"list"});
    EXPECT_EQ(console.take_dropped(), 1u);
    // A line of exactly the bound is still a line.
    EXPECT_EQ(console.feed(std::string(MAX_CONSOLE_LINE_BYTES, 'y') + "\n"),
              Lines{std::string(MAX_CONSOLE_LINE_BYTES, 'y')});
    EXPECT_EQ(console.take_dropped(), 0u);
}

}  // namespace
}  // namespace vellmora
