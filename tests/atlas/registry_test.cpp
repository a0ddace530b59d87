/*
 * Runs Atlas::load over throwaway content folders and checks what became of the blocks in them. A
 * test writes definitions, models and textures into a ContentDir, passes its root to load(), and
 * compares the status, the printed text and the blocks in id order, all carried back in one
 * Loaded. Two kinds of fault are kept apart: one that costs a single block and one printed line
 * while the load stays ok, and one that fails the whole load. Printed text is compared whole, so a
 * changed word or an extra line fails a test. The BlockDefinition tests call
 * parse_block_definition and display_name directly, with no files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "atlas/content_dir.h"

namespace vellmora {
namespace {

using testing::ContentDir;
namespace fs = std::filesystem;

// Built-in blocks and blocks read from files share this namespace, so a file "stone.json" is
// looked up as named("stone").
ResourceId named(const std::string& name) {
    return {"vellmora", name};
}

// Owns the atlas that block() and find_block() are asked for pointers from, so a test keeps its
// Loaded alive for as long as it uses such a pointer.
struct Loaded {
    Atlas atlas;
    std::string output;
    Status status = Ok{};
};

// The root is the folder that holds "resources", not the block folder itself. The output is
// collected even when the load fails, so a caller can look at the text and the status
// independently.
Loaded load(const fs::path& root) {
    Loaded loaded;
    std::ostringstream out;
    loaded.status = loaded.atlas.load(root, out);
    loaded.output = out.str();
    return loaded;
}

// Walks block_defs in storage order. That this is also id order is checked on its own by
// IdsFollowFileNameByteOrder, which compares every index with the id stored there.
std::vector<std::string> names_in_id_order(const Atlas& atlas) {
    std::vector<std::string> names;
    for (const BlockDef& def : atlas.block_defs) names.push_back(def.name.path);
    return names;
}

// Gives a definition's path as the loader prints it, between double quotes. Messages about
// unreadable model files print the path bare, so the tests for those build their text without this
// helper.
std::string quoted_definition(const ContentDir& dir, const std::string& file_name) {
    std::string text = "\"";
    text += path_to_utf8(dir.root() / testing::BLOCK_FOLDER / path_from_utf8(file_name));
    text += '"';
    return text;
}

// Uses EXPECT rather than ASSERT so that one run reports every wrong flag, and prints the block's
// name because two blocks may be checked in the same test.
void expect_flags(const BlockDef& def, bool solid, bool transparent, bool connect, bool unbreakable) {
    EXPECT_EQ(def.solid, solid) << def.name.path;
    EXPECT_EQ(def.transparent, transparent) << def.name.path;
    EXPECT_EQ(def.connect, connect) << def.name.path;
    EXPECT_EQ(def.unbreakable, unbreakable) << def.name.path;
}

// The stray file makes resources/data/vellmora exist while its block folder does not, so the
// message is about the block folder alone. A missing folder is reported but is no error: the
// status stays ok and the built-ins are registered.
TEST(AtlasLoad, MissingFolderLeavesOnlyTheBuiltInsAndSaysSo) {
    ContentDir dir;
    dir.write("resources/data/vellmora/other.txt", std::string_view("x"));
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "[Atlas] Block data directory missing!\n");
    EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier"}));
}

// An existing but empty folder differs from a missing one only in its silence: the same two
// blocks, and no output.
TEST(AtlasLoad, EmptyFolderLeavesOnlyTheBuiltIns) {
    ContentDir dir;
    fs::create_directories(dir.root() / testing::BLOCK_FOLDER);
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "");
    // The count is asserted before anything is dereferenced. With two blocks the valid ids are 0
    // and 1, which makes 2 the first id without a block.
    ASSERT_EQ(loaded.atlas.block_count(), 2u);

    const BlockDef* air = loaded.atlas.block(AIR);
    const BlockDef* barrier = loaded.atlas.block(BARRIER);
    ASSERT_NE(air, nullptr);
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(air->name, named("air"));
    EXPECT_EQ(air->id, 0u);
    // The built-ins differ in solid alone: air can be passed through, the barrier cannot. Both are
    // transparent and unbreakable, and neither has elements, so no texture is loaded for them.
    expect_flags(*air, false, true, true, true);
    EXPECT_EQ(barrier->name, named("barrier"));
    EXPECT_EQ(barrier->id, 1u);
    expect_flags(*barrier, true, true, true, true);
    EXPECT_TRUE(air->elements.empty());
    EXPECT_TRUE(barrier->elements.empty());
    // An id just past the end must give null, not a read beyond block_defs.
    EXPECT_EQ(loaded.atlas.block(2), nullptr);
    EXPECT_EQ(loaded.atlas.texture_count, 0u);
}

// The defaults are solid, not transparent, connecting and breakable. A flag changes only when the
// top-level object holds a JSON boolean under its key; any other type counts as absent, and valid
// JSON that is not an object counts as an object without keys.
TEST(AtlasLoad, FlagsComeFromBooleansOnlyElseDefaults) {
    struct Case {
        const char* label;
        const char* text;
        bool solid, transparent, connect, unbreakable;
    };
    // In "non-boolean values" the 1, "yes", null and [true] are all passed over, so the four
    // expected flags equal those of "{}". In "surrounding whitespace" only solid is given, so only
    // solid leaves its default.
    const Case cases[] = {
        {"empty object", "{}", true, false, true, false},
        {"array", "[]", true, false, true, false},
        {"number", "42", true, false, true, false},
        {"null", "null", true, false, true, false},
        {"string", "\"stone\"", true, false, true, false},
        {"non-boolean values",
         R"({"solid": 1, "transparent": "yes", "connect": null, "unbreakable": [true]})", true, false, true,
         false},
        {"all flipped", R"({"solid": false, "transparent": true, "connect": false, "unbreakable": true})",
         false, true, false, true},
        {"unknown keys ignored", R"({"colour": "red", "model": 5, "connect": false})", true, false, false,
         false},
        {"surrounding whitespace", " \n\t{\"solid\": false}\r\n ", false, false, true, false},
        {"nested flags do not count", R"({"inner": {"solid": false}})", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        // plain_block makes a block that can register; a definition alone has no model and would
        // be dropped. The folder is new for each case, so "thing" is the only block from a file
        // and gets id 2, right after the built-ins.
        dir.plain_block("thing", c.text);
        const Loaded loaded = load(dir.root());
        ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
        EXPECT_EQ(loaded.output, "");
        const BlockDef* def = loaded.atlas.find_block(named("thing"));
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->id, 2u);
        expect_flags(*def, c.solid, c.transparent, c.connect, c.unbreakable);
    }
}

// The broken definition sits between two good ones in name order. Block "c" must therefore follow
// "a" directly, with id 3, and leave no gap where "b" would have been.
TEST(AtlasLoad, BadDefinitionFilePrintsQuotedPathAndTakesNoId) {
    struct Case {
        const char* label;
        std::string text;
        const char* message;
    };
    // Parsing is strict JSON: one value, no comments, no trailing comma, no byte-order mark. The
    // last case has its own message because the text is refused as it is read, before parsing:
    // 0xE9 opens a three-byte sequence but a quote follows it.
    const Case cases[] = {
        {"unclosed object", "{", "Failed to parse block definition: "},
        {"trailing garbage", "{} x", "Failed to parse block definition: "},
        {"two values", "{} {}", "Failed to parse block definition: "},
        {"empty file", "", "Failed to parse block definition: "},
        {"trailing comma", R"({"solid": true,})", "Failed to parse block definition: "},
        {"comment", "// stone\n{}", "Failed to parse block definition: "},
        {"byte-order mark", "\xEF\xBB\xBF{}", "Failed to parse block definition: "},
        {"not UTF-8", "{\"name\": \"caf\xe9\"}", "Failed to read block definition: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        dir.plain_block("a");
        dir.definition("b.json", c.text);
        // The model for "b" is present and valid, so the definition is the only reason for the
        // block to be dropped and a second message cannot come from the model.
        dir.model("block/b", "{}");
        dir.plain_block("c");
        const Loaded loaded = load(dir.root());
        ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
        EXPECT_EQ(loaded.output,
                  std::string("[Atlas] ") + c.message + quoted_definition(dir, "b.json") + "\n");
        EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier", "a", "c"}));
    }
}

// With an empty root the loader works relative to the working folder, and its messages must then
// show paths that start at "resources". The separators are forward slashes on every platform.
TEST(AtlasLoad, MessagesShowRelativePathsWhenRootIsEmpty) {
    ContentDir dir;
    dir.definition("broken.json", "{");
    dir.definition("modelless.json", "{}");
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process. It is put back straight after the load,
    // ahead of the first ASSERT, because a failing ASSERT returns from the test and would leave
    // later tests running in this folder.
    fs::current_path(dir.root());
    const Loaded loaded = load({});
    fs::current_path(previous);

    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output,
              "[Atlas] Failed to parse block definition: \"resources/data/vellmora/block/broken.json\"\n"
              "[Atlas] Failed to read block model: resources/assets/vellmora/models/block/modelless.json\n");
}

// A definition is a file directly in the block folder whose name ends in exactly ".json", in lower
// case. A folder with such a name is passed over, and subfolders are not searched.
TEST(AtlasLoad, IgnoresEntriesThatAreNotJsonFilesWithoutAMessage) {
    ContentDir dir;
    dir.plain_block("stone");
    for (const char* name : {"stone.JSON", "stone.json.bak", "json", "stonejson", "stone.jso"})
        dir.definition(name, "{}");
    fs::create_directories(dir.root() / testing::BLOCK_FOLDER / "folder.json");
    dir.definition("sub/inner.json", "{}");
    // Gives the nested definition a valid model, so that a loader which did go into "sub" would
    // register "inner" and change the list of names below.
    dir.model("block/inner", "{}");

    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "");
    EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier", "stone"}));
}

// Covers links that lead to a file, to a folder, to nothing and to themselves. Only those with a
// definition's name that cannot be resolved cost a line of output.
TEST(AtlasLoad, FollowsLinksToFilesAndSkipsEntriesItCannotReadWithOneLine) {
    ContentDir dir;
    const fs::path folder = dir.root() / testing::BLOCK_FOLDER;
    dir.plain_block("a");
    dir.plain_block("z");
    dir.write("elsewhere/real.json", std::string_view(R"({"solid": false})"));
    dir.model("block/linked", "{}");
    // With this model in place, a link to a folder that was wrongly taken for a definition could
    // not hide behind a missing model.
    dir.model("block/folder", "{}");
    fs::create_directories(dir.root() / "elsewhere/folder");
    std::error_code link_error;
    // A relative link target counts from the folder holding the link.
    // resources/data/vellmora/block is four folders below the root, hence the four steps up. Only
    // this first link takes an error code, so a system without links skips the test; the later
    // calls throw if they fail.
    fs::create_symlink("../../../../elsewhere/real.json", folder / "linked.json", link_error);
    // Wine cannot make links, nor can a Windows user without the privilege for them.
    if (link_error) GTEST_SKIP() << "no symbolic links here: " << link_error.message();
    fs::create_symlink(dir.root() / "elsewhere/folder", folder / "folder.json");  // not a file: passed over
    fs::create_symlink("nowhere.json", folder / "dangling.json");
    fs::create_symlink("loop.json", folder / "loop.json");
    fs::create_symlink("nowhere", folder / "notes.txt");  // not a definition name: passed over

    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    // The lines come in name order, "dangling" before "loop". Neither the link to a folder nor
    // "notes.txt" adds one, although the target of "notes.txt" does not exist either.
    EXPECT_EQ(loaded.output,
              "[Atlas] Failed to read block definition: " + quoted_definition(dir, "dangling.json") +
                  "\n[Atlas] Failed to read block definition: " + quoted_definition(dir, "loop.json") + "\n");
    EXPECT_EQ(names_in_id_order(loaded.atlas),
              (std::vector<std::string>{"air", "barrier", "a", "linked", "z"}));
    ASSERT_NE(loaded.atlas.find_block(named("linked")), nullptr);
    // The default is solid, so false here can only have come from real.json: the contents are the
    // target's while the name is the link's.
    EXPECT_FALSE(loaded.atlas.find_block(named("linked"))->solid);
}

// What counts is where a name ends up, not whether it holds "..": "block/../block/cube" comes to
// "block/cube" and is accepted, while "../escape" is refused.
TEST(AtlasLoad, RefusedModelOrParentNameDropsTheBlockWithOneLine) {
    ContentDir dir;
    // This file lies exactly where "../escape" would lead from the models folder. It exists, so
    // the block must be dropped because of the name and not because a file is missing.
    dir.write("resources/assets/vellmora/escape.json", std::string_view("{}"));
    // No texture file "cube" is written and the load still succeeds: a texture variable that no
    // face uses needs no file.
    dir.model("block/cube", R"({"textures": {"from": "cube"}})");
    dir.definition("inside.json", "{}");
    dir.model("block/inside", R"({"parent": "block/../block/cube"})");
    dir.definition("outside.json", "{}");
    dir.model("block/outside", R"({"parent": "../escape"})");
    std::string expected;
#ifndef _WIN32
    // A Linux file name may hold a backslash (on Windows it separates folders); a model name may not.
    dir.definition("back\\slash.json", "{}");
    // The block's model name is "block/" followed by its file name, so the backslash reaches the
    // model name check. The message prints it as a single character, not escaped.
    dir.model("block/back\\slash", "{}");
    expected += "[Atlas] Block model name holds a backslash: \"block/back\\slash\"\n";
#endif
    expected += "[Atlas] Block model name leaves the models folder: \"../escape\"\n";

    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, expected);
    EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier", "inside"}));
}

// Parents are read once per load, but every block meets them as if read afresh.
TEST(AtlasLoad, SharedParentsGiveEveryBlockTheSameResultAndMessage) {
    // Blocks "a" and "b" share a parent that does not exist, "c" and "d" one that does. The first
    // pair checks that a remembered failure is reported again, the second that a remembered parent
    // takes nothing over from the child that first used it.
    ContentDir dir;
    for (const char* name : {"a", "b"}) {
        dir.definition(std::string(name) + ".json", "{}");
        dir.model(std::string("block/") + name, R"({"parent": "block/missing"})");
    }
    for (const char* name : {"c", "d"}) {
        dir.definition(std::string(name) + ".json", "{}");
        dir.model(std::string("block/") + name,
                  std::string(R"({"parent": "block/cube", "textures": {"all": ")") + name + "\"}}");
        // The first letter of the name becomes the red value, 99 for "c" and 100 for "d", so the
        // two textures differ in their pixels.
        dir.texture(name, testing::solid_png({static_cast<uint8_t>(name[0]), 0, 0, 255}));
    }
    // The face asks for "#side", the parent turns that into "#all", and only the child says what
    // "all" is. Resolving it once for the parent would give "d" the texture of "c".
    dir.model("block/cube", testing::cube_model("#side", R"("textures": {"side": "#all"})"));

    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    const std::string missing = "[Atlas] Failed to read block model: " +
                                path_to_utf8(dir.root() / testing::MODEL_FOLDER / "block/missing.json") +
                                "\n";
    // The line names the parent's file, not the child's, and appears twice: once for "a" and once
    // for "b".
    EXPECT_EQ(loaded.output, missing + missing);
    EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier", "c", "d"}));
    // "c" has id 2 and uses layer 0, "d" has id 3 and uses layer 1. A result shared between them
    // would show up as layer 0 for both.
    for (uint32_t layer : {0u, 1u}) {
        const BlockDef& def = loaded.atlas.block_defs[2 + layer];
        ASSERT_EQ(def.elements.size(), 1u) << def.name.path;
        EXPECT_EQ(def.elements[0].faces[0]->texture_layer, layer) << def.name.path;
    }
}

// Taking ".json" off the file name leaves an empty string, which is a valid block name; its model
// is then "block/.json". The standard library sees no extension in a path called ".json", so
// matching by fs::path::extension() would lose this file.
TEST(AtlasLoad, FileNamedJustJsonGivesTheEmptyName) {
    ContentDir dir;
    dir.definition(".json", R"({"solid": false})");
    dir.write(std::string(testing::MODEL_FOLDER) + "block/.json", std::string_view("{}"));
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "");
    const BlockDef* def = loaded.atlas.find_block(named(""));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->id, 2u);
    EXPECT_FALSE(def->solid);
}

// Ids go only to blocks that are kept. "b" fails once its model is looked for, so "c" gets id 3,
// and the count is 4 with the built-ins.
TEST(AtlasLoad, BlockWithoutModelIsDroppedAndTheNextTakesItsId) {
    ContentDir dir;
    dir.plain_block("a");
    dir.definition("b.json", "{}");
    dir.plain_block("c");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "[Atlas] Failed to read block model: " +
                                 path_to_utf8(dir.root() / "resources/assets/vellmora/models/block/b.json") +
                                 "\n");
    ASSERT_NE(loaded.atlas.find_block(named("a")), nullptr);
    ASSERT_NE(loaded.atlas.find_block(named("c")), nullptr);
    EXPECT_EQ(loaded.atlas.find_block(named("a"))->id, 2u);
    EXPECT_EQ(loaded.atlas.find_block(named("c"))->id, 3u);
    EXPECT_EQ(loaded.atlas.find_block(named("b")), nullptr);
    EXPECT_EQ(loaded.atlas.block_count(), 4u);
}

// The order is by byte value: "B" is 0x42, "_" 0x5F, "a" 0x61, "z" 0x7A, and the last name starts
// with 0xC3. Bytes must compare as unsigned, since as signed values 0xC3 would be negative and
// come first.
TEST(AtlasLoad, IdsFollowFileNameByteOrder) {
    ContentDir dir;
    // Created out of order; upper case sorts before lower case and multi-byte
    // names after every ASCII name.
    for (const char* name : {"zeta", "\xc3\xa9t\xc3\xa9", "alpha", "Beta", "alpha2", "_under"})
        dir.plain_block(name);
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(names_in_id_order(loaded.atlas),
              (std::vector<std::string>{"air", "barrier", "Beta", "_under", "alpha", "alpha2", "zeta",
                                        "\xc3\xa9t\xc3\xa9"}));
    // Every id must equal its index, which is what allows block_defs to be indexed by id.
    for (uint32_t id = 0; id < loaded.atlas.block_count(); ++id)
        EXPECT_EQ(loaded.atlas.block_defs[id].id, id);
}

// After the built-ins come all unbreakable blocks by name and then the breakable ones by name:
// "mid" 2, "zeta" 3, "alpha" 4, "beta" 5, "gamma" 6. Making one block unbreakable therefore moves
// the ids of others.
TEST(AtlasLoad, UnbreakableBlocksTakeTheFirstIdsEachGroupInNameOrder) {
    ContentDir dir;
    dir.plain_block("alpha");
    dir.plain_block("zeta", R"({"unbreakable": true})");
    dir.plain_block("beta");
    dir.plain_block("mid", R"({"unbreakable": true})");
    // Not a boolean: counts as absent, so breakable.
    dir.plain_block("gamma", R"({"unbreakable": "yes"})");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(names_in_id_order(loaded.atlas),
              (std::vector<std::string>{"air", "barrier", "mid", "zeta", "alpha", "beta", "gamma"}));
    for (uint32_t id = 0; id < loaded.atlas.block_count(); ++id)
        EXPECT_EQ(loaded.atlas.block_defs[id].id, id);
}

// "hard" would be first in the unbreakable group, but it is dropped for want of a model. "z" moves
// up to id 2 and "a" follows with 3, so neither group keeps a gap.
TEST(AtlasLoad, AnUnbreakableBlockWhoseModelIsMissingTakesNoId) {
    ContentDir dir;
    dir.plain_block("a");
    dir.definition("hard.json", R"({"unbreakable": true})");  // no model file
    dir.plain_block("z", R"({"unbreakable": true})");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(names_in_id_order(loaded.atlas), (std::vector<std::string>{"air", "barrier", "z", "a"}));
}

// A name that cannot be used gives an empty title and never makes the definition fail: the flags
// are still returned. The limit counts bytes of UTF-8, not letters, and a name of exactly
// MAX_TITLE_BYTES still passes.
TEST(BlockDefinition, NameIsKeptOnlyWhenItCanBeShown) {
    struct Case {
        const char* why;
        std::string text;
        std::string title;
    };
    const Case cases[] = {
        {"a plain name", R"({"name": "Oak log"})", "Oak log"},
        {"with the flags", R"({"solid": false, "name": "Pane"})", "Pane"},
        {"non-Latin", R"({"name": "Сосна 松"})", "Сосна 松"},
        {"exactly the longest", R"({"name": ")" + std::string(MAX_TITLE_BYTES, 'x') + R"("})",
         std::string(MAX_TITLE_BYTES, 'x')},
        {"one byte too long", R"({"name": ")" + std::string(MAX_TITLE_BYTES + 1, 'x') + R"("})", ""},
        {"too long in two-byte letters",
         R"({"name": ")" +
             [] {
                 // MAX_TITLE_BYTES / 2 + 1 letters of two bytes come to at least one byte over the
                 // limit, whether the limit is even or odd, with only about half as many letters
                 // as bytes.
                 std::string s;
                 for (size_t i = 0; i < MAX_TITLE_BYTES / 2 + 1; ++i) s += "\xc3\xa9";
                 return s;
             }() +
             R"("})",
         ""},
        {"absent", R"({"solid": true})", ""},
        {"empty", R"({"name": ""})", ""},
        {"blank", R"({"name": "   "})", ""},
        {"a number", R"({"name": 7})", ""},
        {"an object", R"({"name": {"en": "Log"}})", ""},
        {"a line break", R"({"name": "Two\nlines"})", ""},
        {"a NUL", R"({"name": "Nul\u0000"})", ""},
        {"DEL", R"({"name": "Del\u007f"})", ""},
        {"a C1 control", R"({"name": "Next\u0085line"})", ""},
        {"just past the C1 controls", R"({"name": "No\u00a0break"})",
         "No\xc2\xa0"
         "break"},
        {"not an object", R"(["name", "Log"])", ""},
    };
    for (const Case& c : cases) {
        const std::optional<BlockFlags> flags = parse_block_definition(c.text);
        ASSERT_TRUE(flags.has_value()) << c.why;
        EXPECT_EQ(flags->title, c.title) << c.why;
    }
}

// Without a title, underscores become spaces one for one and the first character is capitalised if
// it is an ASCII letter. "tall__grass_" thus keeps its double and trailing spaces, and "_under"
// stays lower case because its first character has become a space.
TEST(BlockDefinition, DisplayNameIsTheTitleElseTheFileNameSpelledOut) {
    struct Case {
        std::string path, title, shown;
    };
    const Case cases[] = {
        {"log", "Oak log", "Oak log"},
        {"mossy_cobblestone", "", "Mossy cobblestone"},
        {"stone", "", "Stone"},
        {"tall__grass_", "", "Tall  grass "},
        {"_under", "", " under"},
        {"Beta", "", "Beta"},
        {"9lives", "", "9lives"},
        {"\xc3\xa9t\xc3\xa9", "", "\xc3\xa9t\xc3\xa9"},  // only ASCII letters are capitalised
        {"", "", ""},
    };
    for (const Case& c : cases) {
        BlockDef def{.name = {"vellmora", c.path},
                     .elements = {},
                     .id = 2,
                     .solid = true,
                     .transparent = false,
                     .connect = true,
                     .unbreakable = false,
                     .title = c.title};
        EXPECT_EQ(display_name(def), c.shown) << c.path;
    }
}

// Follows a title from the file to the registered block. The number in "stone_slab" counts as no
// title, so the file name is spelled out, and the same happens for the built-in air, which has
// none.
TEST(AtlasLoad, DefinitionsCarryTheirTitles) {
    ContentDir dir;
    dir.plain_block("log", R"({"name": "Oak log"})");
    dir.plain_block("stone_slab", R"({"name": 3})");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(display_name(*loaded.atlas.find_block(named("log"))), "Oak log");
    EXPECT_EQ(display_name(*loaded.atlas.find_block(named("stone_slab"))), "Stone slab");
    EXPECT_EQ(display_name(*loaded.atlas.find_block(named("air"))), "Air");
}

// Names are not required to be unique. The file's block is stored under id 2 with its own flags,
// yet a lookup by name gives the block with the lower id, so content cannot replace the built-in
// air for code that finds it by name.
TEST(AtlasLoad, SecondAirIsRegisteredButLookupFindsTheBuiltIn) {
    ContentDir dir;
    dir.plain_block("air", R"({"solid": true, "transparent": false})");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    ASSERT_EQ(loaded.atlas.block_count(), 3u);
    EXPECT_EQ(loaded.atlas.block(2)->name, named("air"));
    EXPECT_TRUE(loaded.atlas.block(2)->solid);
    const BlockDef* found = loaded.atlas.find_block(named("air"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, AIR);
    EXPECT_FALSE(found->solid);
}

// Both parts must match exactly, including case, and the stored path has lost its ".json".
TEST(AtlasLoad, FindBlockComparesNamespaceAndPath) {
    ContentDir dir;
    dir.plain_block("stone");
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_NE(loaded.atlas.find_block(named("stone")), nullptr);
    EXPECT_EQ(loaded.atlas.find_block({"other", "stone"}), nullptr);
    EXPECT_EQ(loaded.atlas.find_block(named("Stone")), nullptr);
    EXPECT_EQ(loaded.atlas.find_block(named("stone.json")), nullptr);
}

// A file name that cannot become a UTF-8 block name stops the whole load, unlike bad bytes inside
// a definition, which cost only that block. The valid "stone" beside it does not rescue the load.
TEST(AtlasLoad, FileNameThatIsNotUtf8IsAnError) {
    ContentDir dir;
    dir.plain_block("stone");
#ifdef _WIN32
    // Windows names are UTF-16: the counterpart of stray bytes is an unpaired surrogate.
    const fs::path bad = dir.root() / testing::BLOCK_FOLDER /
                         fs::path(std::wstring{L'b', L'a', L'd', wchar_t{0xD800}} + L".json");
    std::ofstream(bad) << "{}";
    // NTFS holds such names; Wine's mapping onto a Linux file system cannot.
    if (!fs::exists(bad)) GTEST_SKIP() << "this file system cannot hold a name with an unpaired surrogate";
#else
    dir.definition("bad\xff.json", "{}");
#endif
    const Loaded loaded = load(dir.root());
    ASSERT_FALSE(loaded.status.ok());
    EXPECT_NE(loaded.status.error().message.find("not valid UTF-8"), std::string::npos)
        << loaded.status.error().message;
}

// These faults lie in a model that was found and read, and they fail the load instead of dropping
// the block. The second case defines only "top" while its faces ask for "#side"; the third is
// refused by name, before any file is looked for.
TEST(AtlasLoad, ModelErrorsThatCannotBeSkippedStopTheLoad) {
    struct Case {
        const char* label;
        std::string model;
        const char* mentioned;  // the error must point at the cause
    };
    const Case cases[] = {
        {"missing texture file", testing::cube_model("nowhere"), "nowhere"},
        {"undefined texture variable", testing::cube_model("#side", R"("textures": {"top": "a"})"), "side"},
        {"texture outside the folder", testing::cube_model("../../../escape"),
         "Texture name leaves the textures folder: \"../../../escape\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        dir.definition("thing.json", "{}");
        dir.model("block/thing", c.model);
        const Loaded loaded = load(dir.root());
        ASSERT_FALSE(loaded.status.ok());
        EXPECT_NE(loaded.status.error().message.find(c.mentioned), std::string::npos)
            << loaded.status.error().message;
        // The cause alone would not say where to look, so the message must also lead to the model
        // or block that uses it.
        EXPECT_NE(loaded.status.error().message.find("thing"), std::string::npos)
            << loaded.status.error().message;
    }
}

// Follows one texture through two variables: the face's "#side" becomes "#all" in the parent, and
// "all" is "stone" in the child.
TEST(AtlasLoad, BlocksCarryTheirResolvedElements) {
    ContentDir dir;
    dir.definition("stone.json", "{}");
    dir.model("block/stone", R"({"parent": "block/cube", "textures": {"all": "stone"}})");
    dir.model("block/cube", testing::cube_model("#side", R"("textures": {"side": "#all"})"));
    dir.texture("stone", testing::solid_png({1, 2, 3, 255}));
    const Loaded loaded = load(dir.root());
    ASSERT_TRUE(loaded.status.ok()) << loaded.status.error().message;
    EXPECT_EQ(loaded.output, "");
    const BlockDef* stone = loaded.atlas.find_block(named("stone"));
    ASSERT_NE(stone, nullptr);
    ASSERT_EQ(stone->elements.size(), 1u);
    // A face is optional in an element, so its presence is asserted before the layer is read. All
    // faces use the same texture, which is stored once as layer 0.
    for (const auto& face : stone->elements[0].faces) {
        ASSERT_TRUE(face.has_value());
        EXPECT_EQ(face->texture_layer, 0u);
    }
    // Textures are indexed by the name the model gives, without folder or extension.
    EXPECT_EQ(loaded.atlas.texture_indices.at("stone"), 0u);
    EXPECT_EQ(loaded.atlas.texture_count, 1u);
}

}  // namespace
}  // namespace vellmora
