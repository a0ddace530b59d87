/*
 * Checks the helpers that turn names and bytes from disk into usable content: reading files,
 * converting paths to and from UTF-8, normalising relative names, listing folders, decoding PNG
 * images, and choosing the root that holds the resources. Most tests run a table of cases through
 * one function and expect failures back as a Result whose message names the cause. File tests use
 * real files in a ContentDir, while image tests build their PNG bytes in memory. The tests share
 * no state and can run in any order.
 */
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "atlas/content_dir.h"

namespace vellmora {
namespace {

using testing::ContentDir;
using testing::make_png;
namespace fs = std::filesystem;

// The second file lies at the same path but without "resources" in front. It would be read if
// load_bytes joined the name straight to the root.
TEST(LoadBytes, ReadsTheFileBelowTheResourcesFolder) {
    ContentDir dir;
    // The length is given because the content holds a NUL; measured as a C string it would end
    // after two bytes.
    dir.write("resources/assets/vellmora/textures/crosshair.png", std::string_view("\x01\x02\x00\xff", 4));
    dir.write("assets/vellmora/textures/crosshair.png", std::string_view("wrong"));

    const auto bytes = load_bytes("assets/vellmora/textures/crosshair.png", dir.root());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes.value(), (std::vector<uint8_t>{0x01, 0x02, 0x00, 0xff}));
}

// An empty file is a successful read of nothing, so callers must tell it from an error by ok() and
// not by the size.
TEST(LoadBytes, EmptyFileIsZeroBytes) {
    ContentDir dir;
    dir.write("resources/empty.bin", std::string_view());
    const auto bytes = load_bytes("empty.bin", dir.root());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_TRUE(bytes.value().empty());
}

TEST(LoadBytes, ReadsFilesLargerThanOneReadChunk) {
    ContentDir dir;
    std::string big(100000, '\0');
    // 7 is odd, so the low byte of i * 7 goes through all 256 values before it repeats. NUL,
    // carriage return and line feed are among them, which would expose a read that stops early or
    // translates line ends.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    dir.write("resources/big.bin", big);
    const auto bytes = load_bytes("big.bin", dir.root());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), big);
}

// A missing file and a folder fail at different steps, but both must give the full path, root
// included, and the system's own text for the reason.
TEST(LoadBytes, ErrorNamesThePathAndTheFileSystemReason) {
    ContentDir dir;
    dir.write("resources/folder/inner.txt", std::string_view("x"));
    struct Case {
        const char* name;
        int reason;
    };
#ifdef _WIN32
    constexpr int FOLDER_REASON = EACCES;  // Windows refuses to open a folder as a file
#else
    constexpr int FOLDER_REASON = EISDIR;  // POSIX opens it; the read fails
#endif
    for (const Case& c : {Case{"missing.png", ENOENT}, Case{"folder", FOLDER_REASON}}) {
        const auto bytes = load_bytes(c.name, dir.root());
        ASSERT_FALSE(bytes.ok()) << c.name;
        const std::string& message = bytes.error().message;
        EXPECT_NE(message.find(path_to_utf8(dir.root() / "resources" / c.name)), std::string::npos)
            << message;
        EXPECT_NE(message.find(std::strerror(c.reason)), std::string::npos) << message;
    }
}

// Searches the messages for the exact UTF-8 bytes of both the root's name and the file's name, so
// a detour through a Windows code page, which would change them, fails here.
TEST(LoadBytes, ReadsAndNamesFilesWhoseNamesAreNotAscii) {
    ContentDir dir;  // its own folder name is not ASCII either
    dir.write("resources/sons/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.ogg", std::string_view("ok"));
    const auto bytes = load_bytes("sons/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.ogg", dir.root());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "ok");

    const auto missing = load_bytes("sons/\xc3\xa9t\xc3\xa9/\xe6\x9c\x88.ogg", dir.root());
    ASSERT_FALSE(missing.ok());
    const std::string& message = missing.error().message;
    EXPECT_NE(message.find("vellmora-test-\xc3\xa4\xe4\xb8\x96-"), std::string::npos) << message;
    EXPECT_NE(message.find("sons/\xc3\xa9t\xc3\xa9/\xe6\x9c\x88.ogg"), std::string::npos) << message;
}

// The expected paths are made from char8_t text, which the standard library reads as UTF-8 on
// every platform. They are thus independent of path_from_utf8, the function under test.
TEST(Utf8Path, ConvertsBothWaysWithoutLoss) {
    struct Case {
        const char* utf8;
        const char8_t* expected;
    };
    const Case cases[] = {
        {"resources/data", u8"resources/data"},
        {"J\xc3\xbcrgen/\xce\xa3\xcf\x80\xce\xaf\xcf\x84\xce\xb9",
         u8"J\u00fcrgen/\u03a3\u03c0\u03af\u03c4\u03b9"},
        {"\xe4\xb8\x96\xe7\x95\x8c", u8"\u4e16\u754c"},
        {"\xf0\x9f\x8c\xb2.json", u8"\U0001F332.json"},  // outside the BMP: a surrogate pair on Windows
    };
    for (const Case& c : cases) {
        const fs::path path = path_from_utf8(c.utf8);
        EXPECT_EQ(path, fs::path(c.expected)) << c.utf8;
        EXPECT_EQ(path_to_utf8(path), c.utf8);
    }
}

// A name that has no UTF-8 form must come out as text that is_valid_utf8 refuses. That is how a
// caller can notice it; a silent replacement character would hide it. An exception from either
// conversion would fail the test.
TEST(Utf8Path, NamesThatAreNotUnicodeStayInvalidAndNeverThrow) {
#ifdef _WIN32
    const fs::path unpaired(std::wstring{L'a', wchar_t{0xD800}, L'b'});
#else
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape.
    const fs::path unpaired(
        "a\xff"
        "b");
#endif
    EXPECT_FALSE(is_valid_utf8(path_to_utf8(unpaired)));
    // Text that is not UTF-8 still names some path.
    EXPECT_FALSE(path_from_utf8("a\xff"
                                "b")
                     .empty());
}

// In the bad file 0xE9 announces a three-byte sequence but "l" follows, so the whole read is
// refused instead of the text being repaired. Unlike load_bytes, read_text_file takes the complete
// path.
TEST(ReadTextFile, RefusesInvalidUtf8) {
    ContentDir dir;
    dir.write("good.txt", std::string_view("h\xc3\xa9llo"));
    dir.write("bad.txt", std::string_view("h\xe9llo"));
    const auto good = read_text_file(dir.root() / "good.txt");
    ASSERT_TRUE(good.ok()) << good.error().message;
    EXPECT_EQ(good.value(), "h\xc3\xa9llo");
    EXPECT_FALSE(read_text_file(dir.root() / "bad.txt").ok());
}

// Works on the text alone: empty and "." steps vanish, and ".." takes away the step before it.
// Nothing on disk is consulted, so a folder that does not exist can still be stepped out of.
TEST(RelativeName, NormalisesStepsAndRefusesOnlyWhatLeavesOrCannotBeAName) {
    struct Case {
        std::string name;
        std::string path;  // when accepted
        // Empty means the name is accepted; only then is the resulting path compared.
        std::optional<NameFault> fault;
    };
    // For "a/../../a/b" the depth goes 1, 0, then below 0, and the name is refused there even
    // though later steps would go down again. "block/.." stays inside but leaves nothing over, so
    // it names the folder itself, which is a separate fault.
    const Case cases[] = {
        {"stone", "stone", {}},
        {"block/stone.json", "block/stone.json", {}},
        {"...png", "...png", {}},  // a file name, not a parent step
        {"..a/b", "..a/b", {}},
        {"block/./stone", "block/stone", {}},
        {"./block//stone", "block/stone", {}},
        {"block/", "block", {}},
        {"block/../block/cube_all.json", "block/cube_all.json", {}},
        {"no_such_folder/../stone.png", "stone.png", {}},  // by its text, not the file system
        {"a/b/../../c", "c", {}},
        {"block/...json", "block/...json", {}},
        {"..", "", NameFault::LeavesFolder},
        {"../secret", "", NameFault::LeavesFolder},
        {"block/../../secret", "", NameFault::LeavesFolder},
        {"a/../../a/b", "", NameFault::LeavesFolder},  // leaving and coming back is still leaving
        {"", "", NameFault::NamesFolder},
        {"block/..", "", NameFault::NamesFolder},
        {".", "", NameFault::NamesFolder},
        {"/etc/passwd", "", NameFault::Absolute},
        {"//server/share", "", NameFault::Absolute},
        {"C:/Windows/win.ini", "", NameFault::Drive},
        {"c:stone", "", NameFault::Drive},
        {"block\\stone", "", NameFault::Backslash},
        {"..\\secret", "", NameFault::Backslash},
        {std::string("sto\0ne", 6), "", NameFault::Nul},
    };
    for (const Case& c : cases) {
        const RelativeName name = normalise_relative_name(c.name);
        // The name is printed through quoted_name so that an embedded NUL can be seen in a failure
        // message.
        EXPECT_EQ(name.fault, c.fault) << quoted_name(c.name);
        if (!c.fault) {
            EXPECT_EQ(name.path, c.path) << quoted_name(c.name);
        }
    }
}

// The phrases are worded to follow a subject, as in "Block model name leaves the models folder".
// The folder's name appears only for LeavesFolder; the other phrases checked here do without it. A
// NUL is written out as a backslash and a zero.
TEST(RelativeName, FaultsAreSaidInWords) {
    EXPECT_EQ(describe_fault(NameFault::LeavesFolder, "models"), "leaves the models folder");
    EXPECT_EQ(describe_fault(NameFault::Absolute, "models"), "is an absolute path");
    EXPECT_EQ(describe_fault(NameFault::Backslash, "textures"), "holds a backslash");
    EXPECT_EQ(quoted_name(std::string("a\0b", 3)), "\"a\\0b\"");
}

// A listing of the files `names` in `folder` that fails after the entry at
// `fail_after` (counted from 1) for the first `failures` passes.
struct FlakyListing {
    fs::path folder;
    std::vector<std::string> names;
    // Also the index, from 0, of the first entry withheld: 0 fails before any entry, and a value
    // of at least names.size() never fails.
    size_t fail_after;
    int failures;
    int passes = 0;

    // Appends to the vector it is given and leaves there what it added before a failure, so
    // list_folder has to deal with a partly filled list when it starts over.
    ListingEnd operator()(std::vector<fs::directory_entry>& found) {
        ++passes;
        for (size_t i = 0; i < names.size(); ++i) {
            // With four names, fail_after 2 and failures 1, the first pass adds two entries and
            // stops; the second gets through and adds all four.
            if (i == fail_after && passes <= failures) return ListingEnd::StepFailed;
            found.emplace_back(folder / names[i]);
        }
        return ListingEnd::Complete;
    }
};

// After a failed step list_folder must try again, without listing entries twice. If the step keeps
// failing, it settles for what came before it and still returns ok. The callback reports the
// trouble once, however many passes fail.
TEST(ListFolder, GoesOnPastAStepThatFails) {
    struct Case {
        const char* label;
        size_t fail_after;
        int failures;
        std::vector<std::string> expected;
        int failed_steps;
    };
    const std::vector<std::string> all = {"a.json", "b.json", "c.json", "d.json"};
    const Case cases[] = {
        {"no failure", 99, 0, all, 0},
        {"one failed step", 2, 1, all, 1},
        {"failure before any entry", 0, 1, all, 1},
        {"the same step always fails: what came before it", 2, 1000, {"a.json", "b.json"}, 1},
    };
    ContentDir dir;
    for (const std::string& name : all) dir.write("folder/" + name, std::string_view("{}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FlakyListing listing{dir.root() / "folder", all, c.fail_after, c.failures};
        int failed_steps = 0;
        // The listing is captured by reference so that passes is counted in this object and not in
        // a copy.
        const auto entries =
            list_folder([&listing](std::vector<fs::directory_entry>& found) { return listing(found); },
                        [&failed_steps] { ++failed_steps; });
        ASSERT_TRUE(entries.ok()) << entries.error().message;
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : entries.value())
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(failed_steps, c.failed_steps);
        // Limits the retries; with 1000 failures set, a loop that waits for success would go on
        // far beyond this.
        EXPECT_LE(listing.passes, 3);
    }
}

// Files of any kind and subfolders are all returned, so picking out definitions is left to the
// caller. A folder that does not exist is an error, not an empty list.
TEST(ListFolder, RealFolderGivesEveryEntryAndAMissingOneAnError) {
    ContentDir dir;
    dir.write("folder/a.json", std::string_view("{}"));
    dir.write("folder/b.txt", std::string_view("x"));
    fs::create_directories(dir.root() / "folder/sub");
    int failed_steps = 0;
    const auto entries = list_folder(dir.root() / "folder", [&failed_steps] { ++failed_steps; });
    ASSERT_TRUE(entries.ok()) << entries.error().message;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries.value())
        names.push_back(entry.path().filename().string());
    // The order in which a file system gives its entries is unspecified, so they are sorted before
    // the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.txt", "sub"}));
    EXPECT_EQ(failed_steps, 0);
    EXPECT_FALSE(list_folder(dir.root() / "missing", [] {}).ok());
}

// The edges matter most here. F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 would
// be the one after it. C0 AF and the two longer "overlong" cases spell a plain "/" in too many
// bytes, and ED A0 80 is the surrogate U+D800.
TEST(Utf8, AcceptsWellFormedAndRejectsMalformedSequences) {
    struct Case {
        const char* label;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "stone.json", true},
        {"empty", "", true},
        {"two bytes", "\xc3\xa9", true},
        {"three bytes", "\xe2\x82\xac", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"NUL is a character", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"lead F5", "\xf5\x80\x80\x80", false},
        {"truncated at end", "ab\xe2\x82", false},
        {"bad continuation", "\xe2\x28\xa1", false},
        {"latin-1", "h\xe9llo", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.label;
}

// Whatever the PNG stores, the result has four bytes per texel. Images without transparency get
// alpha 255, and grey is copied into all three colours.
TEST(DecodeImage, ConvertsEveryColourTypeToRgba8) {
    using testing::PngSpec;
    struct Case {
        const char* label;
        PngSpec spec;
        std::array<uint8_t, 4> texel;
    };
    // In the palette cases pixel 1 picks the second colour, bytes 3 to 5 of the palette: 200, 100,
    // 50. Its alpha is the second entry of alphas, 128. Sixteen-bit samples are stored high byte
    // first, so 0x8000 comes out as 128.
    const Case cases[] = {
        {"rgba", {.color_type = 6, .pixel = {10, 20, 30, 40}}, {10, 20, 30, 40}},
        {"rgb gets opaque alpha", {.color_type = 2, .pixel = {10, 20, 30}}, {10, 20, 30, 255}},
        {"grey copied to rgb", {.color_type = 0, .pixel = {77}}, {77, 77, 77, 255}},
        {"grey with alpha", {.color_type = 4, .pixel = {77, 9}}, {77, 77, 77, 9}},
        {"palette", {.color_type = 3, .pixel = {1}, .palette = {0, 0, 0, 200, 100, 50}}, {200, 100, 50, 255}},
        {"palette with transparency",
         {.color_type = 3, .pixel = {1}, .palette = {0, 0, 0, 200, 100, 50}, .alphas = {255, 128}},
         {200, 100, 50, 128}},
        {"16-bit rgb",
         {.bit_depth = 16, .color_type = 2, .pixel = {0xff, 0xff, 0x80, 0x00, 0x00, 0x00}},
         {255, 128, 0, 255}},
    };
    // No case sets a size, so 16 x 16 is the default of PngSpec, and the single pixel given must
    // fill the whole image.
    for (const Case& c : cases) {
        const auto image = decode_image(make_png(c.spec));
        ASSERT_TRUE(image.ok()) << c.label << ": " << image.error().message;
        ASSERT_EQ(image->width, 16u) << c.label;
        ASSERT_EQ(image->height, 16u) << c.label;
        ASSERT_EQ(image->rgba.size(), 16u * 16u * 4u) << c.label;
        for (size_t i = 0; i < image->rgba.size(); i += 4)
            ASSERT_EQ((std::array<uint8_t, 4>{image->rgba[i], image->rgba[i + 1], image->rgba[i + 2],
                                              image->rgba[i + 3]}),
                      c.texel)
                << c.label << " texel " << i / 4;
    }
}

// Width and height differ, so swapping them would show, and a single red row at the top makes an
// image turned upside down differ from the input.
TEST(DecodeImage, KeepsOddSizesAndRowOrder) {
    // 3 x 5, the top row red and the rest blue: rows must come out from the top.
    testing::PngSpec spec{.width = 3, .height = 5};
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            spec.pixels.insert(spec.pixels.end(),
                               {uint8_t(y == 0 ? 255 : 0), 0, uint8_t(y == 0 ? 0 : 255), 255});

    const auto image = decode_image(make_png(spec));
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 5u);
    EXPECT_EQ(image->rgba, spec.pixels);
}

// Covers no bytes at all, bytes of another kind, and a real PNG that ends too early. The last must
// be an error too, not an image with its remaining rows left blank.
TEST(DecodeImage, RefusesBytesThatAreNoImage) {
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
    };
    const auto whole = make_png({.pixel = {1, 2, 3, 4}});
    inputs.emplace_back(whole.begin(), whole.begin() + 40);  // cut short inside the pixel data
    for (const auto& bytes : inputs) {
        const auto image = decode_image(bytes);
        ASSERT_FALSE(image.ok()) << bytes.size() << " bytes";
        EXPECT_FALSE(image.error().message.empty());
    }
}

// The size must come from the header without decoding. An image of 100000 x 100000 would need 40
// GB as RGBA, so reading its size must not reserve memory for the pixels.
TEST(ImageSize, ReadsTheHeaderOnly) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        ImageSize expected;
    };
    const Case cases[] = {
        {"16 x 16", testing::solid_png({1, 2, 3, 4}), {16, 16}},
        {"3 x 5", testing::solid_png({1, 2, 3, 4}, 3, 5), {3, 5}},
        // The decoder's own header reader refuses these without telling the size.
        {"a huge claim with no pixels behind it", testing::png_claiming(100000, 100000), {100000, 100000}},
        {"4 x 2 claimed", testing::png_claiming(4, 2), {4, 2}},
    };
    for (const Case& c : cases) {
        const auto size = image_size(c.bytes);
        ASSERT_TRUE(size.ok()) << c.label << ": " << size.error().message;
        EXPECT_EQ(size.value(), c.expected) << c.label;
    }
    // Inputs too short to hold a PNG header must be refused, not read past their end.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'n', 'o', 'p', 'e'}})
        EXPECT_FALSE(image_size(bytes).ok()) << bytes.size() << " bytes";
}

}  // namespace
}  // namespace vellmora

namespace vellmora {
namespace {

// The working folder wins even when the game's folder has resources as well. It is returned as an
// empty path, which keeps later paths relative to it, while the game's folder is returned as it
// was given.
TEST(FindResourcesRoot, TheWorkingFolderFirstThenTheGamesFolderElseBothNamed) {
    testing::ContentDir dir;
    const fs::path with = dir.root() / "with", without = dir.root() / "without", game = dir.root() / "game";
    dir.write("with/resources/data/x", "x");
    dir.write("game/resources/data/x", "x");
    fs::create_directories(without);
    struct Case {
        const char* name;
        fs::path working;
        std::optional<fs::path> beside;
        std::optional<fs::path> root;  // nullopt: an error
    };
    const Case cases[] = {
        {"below the working folder: the working folder, as an empty path", with, game, fs::path()},
        {"below the working folder, the game's folder unknown", with, std::nullopt, fs::path()},
        {"only beside the game", without, game, game},
        {"nowhere", without, without, std::nullopt},
        {"nowhere, the game's folder unknown", without, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<fs::path> root = find_resources_root(c.working, c.beside);
        // Asks whether a root is expected at all, not whether it is empty: fs::path() is a valid
        // expected result here, and only nullopt stands for an error.
        if (c.root) {
            ASSERT_TRUE(root.ok()) << root.error().message;
            EXPECT_EQ(root.value(), *c.root);
            continue;
        }
        ASSERT_FALSE(root.ok());
        std::string expected =
            "no \"resources\" folder in " + path_to_utf8(c.working) + " (the working folder)";
        // The game's folder is named only when it is known. In the "nowhere" case both are the
        // same folder, and the message still names it twice.
        if (c.beside) expected += " nor in " + path_to_utf8(*c.beside) + " (the game's folder)";
        EXPECT_EQ(root.error().message, expected + ": the game's content is missing");
    }
}

}  // namespace
}  // namespace vellmora
