/*
 * Tests the path a block model takes from JSON text to drawable elements. parse_model turns text
 * into a raw model, load_model does the same for a named file below the models folder,
 * resolve_model folds the parent chain into that raw model, and build_elements turns the result
 * into elements while registering their textures in an Atlas. Failures come in two kinds: a model
 * that can't be read or parsed prints one "[Atlas] " line and is dropped, while an undefined
 * texture variable or a missing texture returns an error. Most tests are tables of cases run
 * against a ContentDir made for the purpose.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "atlas/content_dir.h"

namespace vellmora {
namespace {

using testing::ContentDir;
using TextureMap = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// The path goes in unchecked, so tests can also pass names that the loader has to refuse.
ResourceId model_id(const std::string& path) {
    return {"vellmora", path};
}

// Gives the file name as the loader prints it. Tests compare whole output lines with it, so the
// joining here must match the loader's character for character.
std::string model_file(const ContentDir& dir, const std::string& path) {
    return (dir.root() / testing::MODEL_FOLDER / (path + ".json")).string();
}

// --- Parsing ------------------------------------------------------------------------

TEST(ParseModel, RefusesMalformedRecords) {
    struct Case {
        const char* label;
        std::string text;
    };
    // Each text holds a single fault and is otherwise acceptable, so a refusal can only come from
    // the rule named in the label. Keep new cases to one fault as well.
    const Case cases[] = {
        {"not JSON", "{"},
        {"trailing garbage", "{} []"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"top level array", "[]"},
        {"top level null", "null"},
        {"parent not a string", R"({"parent": 3})"},
        {"textures not an object", R"({"textures": ["a"]})"},
        {"texture value not a string", R"({"textures": {"all": 1}})"},
        {"elements not an array", R"({"elements": {}})"},
        {"element not an object", R"({"elements": [3]})"},
        {"missing from", R"({"elements": [{"to": [1, 1, 1]}]})"},
        {"missing to", R"({"elements": [{"from": [0, 0, 0]}]})"},
        {"from with two numbers", R"({"elements": [{"from": [0, 0], "to": [1, 1, 1]}]})"},
        {"to with four numbers", R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1, 1]}]})"},
        {"from holding a string", R"({"elements": [{"from": [0, "0", 0], "to": [1, 1, 1]}]})"},
        {"from null", R"({"elements": [{"from": null, "to": [1, 1, 1]}]})"},
        {"shade not a boolean", R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "shade": 1}]})"},
        {"rotation without axis",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "rotation": {"origin": [8, 8, 8], "angle": 45}}]})"},
        {"rotation without angle",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "rotation": {"origin": [8, 8, 8], "axis": "y"}}]})"},
        {"rotation without origin",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "rotation": {"axis": "y", "angle": 45}}]})"},
        {"rotation not an object", R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "rotation": 45}]})"},
        {"faces not an object", R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": []}]})"},
        {"unknown face name",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": {"top": {"texture": "a"}}}]})"},
        {"face name in capitals",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": {"Up": {"texture": "a"}}}]})"},
        {"face without texture",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": {"up": {"cullable": true}}}]})"},
        {"face texture not a string",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": {"up": {"texture": 7}}}]})"},
        {"cullable not a boolean",
         R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], "faces": {"up": {"texture": "a", "cullable": 1}}}]})"},
        {"duplicate key at the top", R"({"parent": "block/a", "parent": "block/b"})"},
        {"duplicate key in an element",
         R"({"elements": [{"from": [0, 0, 0], "from": [0, 0, 0], "to": [1, 1, 1]}]})"},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run lists every text that was wrongly
    // accepted.
    for (const Case& c : cases) EXPECT_FALSE(parse_model(c.text).has_value()) << c.label;
}

// Where a key may come twice: in the two maps the later value wins, keys a record
// does not list are skipped unread, and a record's own key twice is an error.
TEST(ParseModel, DuplicateKeys) {
    // Left open on purpose after "to". A case has to add at least one more key and then close the
    // element, the list and the model with "}]}". Adding "from": [0, 0, 0] this way gives the
    // element that key twice.
    const std::string element = R"({"elements": [{"from": [0, 0, 0], "to": [1, 1, 1], )";
    struct Case {
        const char* label;
        std::string text;
        bool accepted;
        std::string up_texture = "";           // the face kept, when the model has one
        // Compared for every accepted case, so leaving it out states that the model must have no
        // map at all, which is not the same as an empty one.
        std::optional<TextureMap> textures{};  // the map kept, when the model has one
    };
    const Case cases[] = {
        {"face name twice: the later face",
         element +
             R"("faces": {"up": {"texture": "a"}, "north": {"texture": "n"}, "up": {"texture": "b"}}}]})",
         true, "b"},
        {"texture variable twice: the later value", R"({"textures": {"all": "a", "top": "t", "all": "b"}})",
         true, "", TextureMap{{"all", "b"}, {"top", "t"}}},
        {"key twice inside an ignored value",
         R"({"comment": {"x": 1, "x": {"y": 2, "y": 3}}, "textures": {}})", true, "", TextureMap{}},
        {"ignored key itself twice", R"({"comment": 1, "comment": [2], "textures": {}})", true, "",
         TextureMap{}},
        {"ignored key inside a face",
         element + R"("faces": {"up": {"texture": "a", "uv": [0, 0], "uv": {"u": 1, "u": 2}}}}]})", true,
         "a"},
        {"earlier face must still be a face", element + R"("faces": {"up": 3, "up": {"texture": "b"}}}]})",
         false},
        {"earlier face must still have a texture",
         element + R"("faces": {"up": {"cullable": true}, "up": {"texture": "b"}}}]})", false},
        {"earlier texture value must still be a string", R"({"textures": {"all": 1, "all": "b"}})", false},
        {"model key twice", R"({"parent": "block/a", "parent": "block/b"})", false},
        {"model key twice, the first null", R"({"textures": null, "textures": {"all": "a"}})", false},
        {"element key twice", element + R"("from": [0, 0, 0]}]})", false},
        {"face key twice", element + R"("faces": {"up": {"texture": "a", "texture": "b"}}}]})", false},
        {"rotation key twice",
         element + R"("rotation": {"origin": [8, 8, 8], "axis": "y", "angle": 0, "angle": 45}}]})", false},
        {"record key twice, spelled with an escape", R"({"parent": "block/a", "p\u0061rent": "block/b"})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto model = parse_model(c.text);
        // A mismatch ends the whole test, not just this case, because the lines below would read a
        // model that may not be there.
        ASSERT_EQ(model.has_value(), c.accepted);
        if (!model) continue;
        EXPECT_EQ(model->textures, c.textures);
        // An empty name marks the cases that are not about faces; their models may have no
        // elements to look into.
        if (c.up_texture.empty()) continue;
        ASSERT_TRUE(model->elements.has_value());
        const auto& up = (*model->elements)[0].faces[static_cast<size_t>(Direction::Up)];
        ASSERT_TRUE(up.has_value());
        EXPECT_EQ(up->texture, c.up_texture);
    }
}

// A null value and a missing key must both leave the optional unset. An empty map or list must
// leave it set, because later steps treat the two differently.
TEST(ParseModel, NullAndAbsentMeanNone) {
    struct Case {
        const char* label;
        const char* text;
    };
    const Case cases[] = {
        {"absent", "{}"},
        {"null", R"({"parent": null, "textures": null, "elements": null})"},
        {"surrounded by whitespace", " \n {}\t\r\n"},
    };
    for (const Case& c : cases) {
        const auto model = parse_model(c.text);
        ASSERT_TRUE(model.has_value()) << c.label;
        EXPECT_FALSE(model->parent.has_value()) << c.label;
        EXPECT_FALSE(model->textures.has_value()) << c.label;
        EXPECT_FALSE(model->elements.has_value()) << c.label;
    }
    // Empty differs from absent.
    const auto empty = parse_model(R"({"textures": {}, "elements": []})");
    // The difference shows in resolve_model. Against a parent with "side": "#all", a child without
    // a map takes the value unchanged, while a child with an empty map fails because "all" is
    // undefined.
    ASSERT_TRUE(empty.has_value());
    ASSERT_TRUE(empty->textures.has_value());
    EXPECT_TRUE(empty->textures->empty());
    ASSERT_TRUE(empty->elements.has_value());
    EXPECT_TRUE(empty->elements->empty());
}

TEST(ParseModel, ReadsEveryFieldWithItsDefaults) {
    // The unlisted keys "comment", "rescale" and "uv" sit at three different depths and must be
    // skipped without a look at their types. The numbers cover a fraction, a negative, and
    // exponents in both cases: 1e1 is 10 and 3E-1 is 0.3.
    const auto model = parse_model(R"({
        "parent": "vellmora:block/odd name",
        "textures": {"all": "block/stone", "side": "#all"},
        "comment": {"from": "ignored even though it would be invalid", "faces": 3},
        "elements": [
            {"from": [0, 1.5, -2], "to": [16, 1e1, 3E-1],
             "rotation": {"origin": [8, 8, 8], "axis": "y", "angle": -22.5, "rescale": true},
             "shade": false,
             "faces": {"up": {"texture": "#all", "cullable": true, "uv": [0, 0, 4, 4]},
                       "west": {"texture": "plain"}}},
            {"from": [1, 2, 3], "to": [4, 5, 6], "rotation": null}
        ]})");
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->parent, "vellmora:block/odd name");
    // "#all" is kept as written. Parsing does not follow references; that is left to resolve_model
    // and build_elements.
    EXPECT_EQ(model->textures, (TextureMap{{"all", "block/stone"}, {"side", "#all"}}));
    ASSERT_TRUE(model->elements.has_value());
    ASSERT_EQ(model->elements->size(), 2u);

    const RawElement& first = (*model->elements)[0];
    EXPECT_EQ(first.from, (std::array<float, 3>{0.0f, 1.5f, -2.0f}));
    // The comparison is exact, so 3E-1 has to end up as the very float that the literal 0.3f
    // gives.
    EXPECT_EQ(first.to, (std::array<float, 3>{16.0f, 10.0f, 0.3f}));
    ASSERT_TRUE(first.rotation.has_value());
    EXPECT_EQ(first.rotation->origin, (std::array<float, 3>{8.0f, 8.0f, 8.0f}));
    EXPECT_EQ(first.rotation->axis, "y");
    EXPECT_EQ(first.rotation->angle, -22.5f);
    EXPECT_FALSE(first.shade);
    // Checks all six slots, so a face stored under the wrong direction fails twice: once where it
    // is missing and once where it turned up.
    for (Direction d : ALL_DIRECTIONS) {
        const auto& face = first.faces[static_cast<size_t>(d)];
        EXPECT_EQ(face.has_value(), d == Direction::Up || d == Direction::West) << static_cast<int>(d);
    }
    EXPECT_EQ(first.faces[static_cast<size_t>(Direction::Up)]->texture, "#all");
    EXPECT_TRUE(first.faces[static_cast<size_t>(Direction::Up)]->cullable);
    EXPECT_EQ(first.faces[static_cast<size_t>(Direction::West)]->texture, "plain");
    // "west" gives no "cullable", so this is the default.
    EXPECT_FALSE(first.faces[static_cast<size_t>(Direction::West)]->cullable);

    const RawElement& second = (*model->elements)[1];
    // A null rotation counts as none, although a rotation object must have its origin, axis and
    // angle. This element also leaves out "shade" and "faces", which default to true and to six
    // empty slots.
    EXPECT_FALSE(second.rotation.has_value());
    EXPECT_TRUE(second.shade);
    for (const auto& face : second.faces) EXPECT_FALSE(face.has_value());
}

TEST(LoadModel, ReportsUnreadableAndMalformedFilesByFileName) {
    ContentDir dir;
    dir.model("block/bad", R"({"elements": 1})");
    // The byte E9 followed by a quote is not valid UTF-8. The expected message is the one for
    // reading, not parsing, so the encoding is judged before the text reaches the parser.
    dir.write(std::string(testing::MODEL_FOLDER) + "block/latin1.json",
              std::string_view("{\"parent\": \"\xe9\"}"));
    // A folder that carries a model's file name: the path exists, yet there is no file content to
    // read.
    fs::create_directories(dir.root() / testing::MODEL_FOLDER / "block/folder.json");
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"block/missing", "[Atlas] Failed to read block model: "},
        {"block/folder", "[Atlas] Failed to read block model: "},
        {"block/latin1", "[Atlas] Failed to read block model: "},
        {"block/bad", "[Atlas] Failed to parse block model: "},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_FALSE(load_model(model_id(c.path), dir.root(), out).has_value()) << c.path;
        // Compares the whole output, so a second line or a different spelling of the path fails
        // too.
        EXPECT_EQ(out.str(), c.message + model_file(dir, c.path) + "\n");
    }
}

TEST(LoadModel, NamesMayWanderInsideTheModelsFolderButNotOut) {
    ContentDir dir;
    // Real, valid files where the refused names would lead.
    dir.write("resources/assets/vellmora/escape.json", std::string_view("{}"));
    dir.write("escape.json", std::string_view("{}"));
    dir.model("block/fine", R"({"textures": {"it": "is fine"}})");
    // Has no ".json", since the loader adds the extension to the name. With it added, this is the
    // escape.json written above.
    const std::string absolute = (dir.root() / "escape").string();
    struct Case {
        std::string path;
        std::string message;  // empty: read
    };
    // "no_such_folder/../block/fine" has to work although that folder does not exist. POSIX
    // systems refuse to open a path through a missing folder, so the dots must be settled in the
    // name before the file is opened. The last name is built with an explicit length of 11, ten
    // letters and the NUL, because a plain literal would stop before the NUL; the message shows
    // that byte as a backslash and a zero.
    const Case cases[] = {
        {"block/fine", ""},
        {"block/./fine", ""},
        {"block/../block/fine", ""},
        {"no_such_folder/../block/fine", ""},
        {"block//fine", ""},
        {"../escape", "[Atlas] Block model name leaves the models folder: \"../escape\"\n"},
        {"block/../../escape", "[Atlas] Block model name leaves the models folder: \"block/../../escape\"\n"},
        {absolute, "[Atlas] Block model name is an absolute path: \"" + absolute + "\"\n"},
        {"C:/escape", "[Atlas] Block model name names a drive: \"C:/escape\"\n"},
        {"block\\fine", "[Atlas] Block model name holds a backslash: \"block\\fine\"\n"},
        {std::string("block/fine\0", 11), "[Atlas] Block model name holds a NUL byte: \"block/fine\\0\"\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        const auto model = load_model(model_id(c.path), dir.root(), out);
        EXPECT_EQ(out.str(), c.message) << c.path;
        EXPECT_EQ(model.has_value(), c.message.empty()) << c.path;
        if (model) {
            // The escape files hold only "{}", so this map proves that the name led to block/fine.
            EXPECT_EQ(model->textures, (TextureMap{{"it", "is fine"}})) << c.path;
        }
    }
}

// --- Parent resolution ----------------------------------------------------------------

struct Resolved {
    RawBlockModel model;
    // Has three outcomes: true when the chain was folded in, false when the block is to be dropped
    // after a printed message, and an error when a reference can't be satisfied.
    Result<bool> result = true;
    // Holds what loading the child and resolving it printed, since both write to the same stream.
    std::string output;
};

// Loads "block/child" from `dir` and resolves it.
Resolved resolve_child(const ContentDir& dir) {
    std::ostringstream out;
    Resolved resolved;
    auto model = load_model(model_id("block/child"), dir.root(), out);
    // ASSERT can't be used here: it returns without a value, which a function returning Resolved
    // does not allow. The check records the failure and the next line leaves by hand, with result
    // still at its default of true.
    EXPECT_TRUE(model.has_value()) << out.str();
    if (!model) return resolved;
    resolved.model = std::move(*model);
    resolved.result = resolve_model(resolved.model, model_id("block/child"), dir.root(), out);
    resolved.output = out.str();
    return resolved;
}

// The outcome has the parent's keys, not the child's. A parent value "#name" is replaced by the
// child's value for that name, and other child entries are lost: {"all": "a"} under {"side":
// "#all", "top": "b"} gives {"side": "a", "top": "b"}. When only one of the two has a map, it is
// kept as it is.
TEST(ResolveModel, TextureMapsFollowTheParentsReferences) {
    struct Case {
        const char* label;
        std::string child;
        std::string parent;
        std::optional<TextureMap> expected;
    };
    // The "not looked up again" case pins a single pass. The parent's side asks for "all" and gets
    // "#side", and it stays "#side" even though the child also defines side as "s".
    const Case cases[] = {
        {"child values reach the parent only through #",
         R"({"parent": "block/parent", "textures": {"all": "a"}})",
         R"({"textures": {"side": "#all", "top": "b"}})", TextureMap{{"side", "a"}, {"top", "b"}}},
        {"parent without a map keeps the child's", R"({"parent": "block/parent", "textures": {"x": "a"}})",
         "{}", TextureMap{{"x", "a"}}},
        {"child without a map takes the parent's unchanged", R"({"parent": "block/parent"})",
         R"({"textures": {"side": "#all", "top": "b"}})", TextureMap{{"side", "#all"}, {"top", "b"}}},
        {"empty child map still replaced by the parent's", R"({"parent": "block/parent", "textures": {}})",
         R"({"textures": {"top": "b"}})", TextureMap{{"top", "b"}}},
        {"substituted values are not looked up again",
         R"({"parent": "block/parent", "textures": {"all": "#side", "side": "s"}})",
         R"({"textures": {"side": "#all"}})", TextureMap{{"side", "#side"}}},
        {"neither has a map", R"({"parent": "block/parent"})", "{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        dir.model("block/child", c.child);
        dir.model("block/parent", c.parent);
        const Resolved resolved = resolve_child(dir);
        ASSERT_TRUE(resolved.result.ok()) << resolved.result.error().message;
        EXPECT_TRUE(resolved.result.value());
        EXPECT_EQ(resolved.output, "");
        // The parent name is cleared once the chain is folded in, so a resolved model stands on
        // its own.
        EXPECT_FALSE(resolved.model.parent.has_value());
        EXPECT_EQ(resolved.model.textures, c.expected);
    }
}

// Unlike a missing parent file, this comes back as an error and not as false. It needs a child
// that has a map, even an empty one; without any map "#all" would be passed on as it is.
TEST(ResolveModel, ParentReferenceToAnUndefinedVariableIsAnError) {
    struct Case {
        const char* label;
        const char* child;
    };
    const Case cases[] = {
        {"variable missing", R"({"parent": "block/parent", "textures": {"other": "a"}})"},
        {"child map empty", R"({"parent": "block/parent", "textures": {}})"},
    };
    for (const Case& c : cases) {
        ContentDir dir;
        dir.model("block/child", c.child);
        dir.model("block/parent", R"({"textures": {"side": "#all"}})");
        const Resolved resolved = resolve_child(dir);
        ASSERT_FALSE(resolved.result.ok()) << c.label;
        EXPECT_NE(resolved.result.error().message.find("all"), std::string::npos)
            << resolved.result.error().message;
    }
}

// A model nearer the root overrides the ones below it, and an absent list overrides too: if the
// root has no elements, those of the child and the middle model are thrown away.
TEST(ResolveModel, ElementsComeFromTheLastModelOfTheChain) {
    // The first "from" number tells who supplied the list: 1 for the child or the middle model, 3
    // for the root.
    const std::string one_element = R"([{"from": [1, 1, 1], "to": [2, 2, 2]}])";
    const std::string two_elements =
        R"([{"from": [3, 3, 3], "to": [4, 4, 4]}, {"from": [5, 5, 5], "to": [6, 6, 6]}])";
    struct Case {
        const char* label;
        std::string middle;  // the child's parent; the root of the chain has two elements or none
        std::string root;
        size_t expected_count;
        float expected_first_from;
    };
    const Case cases[] = {
        {"root's elements replace everyone's", R"({"parent": "block/root", "elements": )" + one_element + "}",
         R"({"elements": )" + two_elements + "}", 2, 3.0f},
        {"root without elements leaves none", R"({"parent": "block/root", "elements": )" + one_element + "}",
         "{}", 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        dir.model("block/child", R"({"parent": "block/middle", "elements": )" + one_element + "}");
        dir.model("block/middle", c.middle);
        dir.model("block/root", c.root);
        const Resolved resolved = resolve_child(dir);
        ASSERT_TRUE(resolved.result.ok()) << resolved.result.error().message;
        EXPECT_TRUE(resolved.result.value());
        EXPECT_FALSE(resolved.model.parent.has_value());
        if (c.expected_count == 0) {
            // The list must be unset here, not set and empty.
            EXPECT_FALSE(resolved.model.elements.has_value());
            continue;
        }
        ASSERT_TRUE(resolved.model.elements.has_value());
        ASSERT_EQ(resolved.model.elements->size(), c.expected_count);
        EXPECT_EQ((*resolved.model.elements)[0].from[0], c.expected_first_from);
    }
}

// References are settled one step at a time, going up. The child's wood "oak" turns the middle map
// into {"all": "oak", "extra": "x"}, and this then fills the root's "#all", giving side "oak".
// "extra" is lost on the way because the root never refers to it.
TEST(ResolveModel, ThreeLevelTextureChain) {
    ContentDir dir;
    dir.model("block/child", R"({"parent": "block/middle", "textures": {"wood": "oak"}})");
    dir.model("block/middle", R"({"parent": "block/root", "textures": {"all": "#wood", "extra": "x"}})");
    dir.model("block/root", R"({"textures": {"side": "#all", "top": "lid"}})");
    const Resolved resolved = resolve_child(dir);
    ASSERT_TRUE(resolved.result.ok()) << resolved.result.error().message;
    EXPECT_EQ(resolved.model.textures, (TextureMap{{"side", "oak"}, {"top", "lid"}}));
}

// The result is ok but false, so the caller can leave out this block and go on with the others.
TEST(ResolveModel, UnloadableParentDropsTheBlock) {
    struct Case {
        const char* label;
        const char* parent_text;  // nullptr = no file
        const char* message;
    };
    const Case cases[] = {
        {"missing parent", nullptr, "[Atlas] Failed to read block model: "},
        {"malformed parent", R"({"elements": "none"})", "[Atlas] Failed to parse block model: "},
    };
    for (const Case& c : cases) {
        ContentDir dir;
        dir.model("block/child", R"({"parent": "block/parent"})");
        if (c.parent_text != nullptr) dir.model("block/parent", c.parent_text);
        const Resolved resolved = resolve_child(dir);
        ASSERT_TRUE(resolved.result.ok()) << c.label;
        EXPECT_FALSE(resolved.result.value()) << c.label;
        // The message names the parent's file, not the child's, so the reader is sent to the file
        // that needs attention.
        EXPECT_EQ(resolved.output, c.message + model_file(dir, "block/parent") + "\n") << c.label;
    }
}

// The model blamed is the one whose parent has been visited before. For child, a, b, c and back to
// a, that is c. The child need not be part of the loop, so comparing ancestors with the child
// alone would never end in this case.
TEST(ResolveModel, ParentLoopEndsWithTheMessageOfTheModelClosingIt) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> models;  // path -> parent
        std::string closing;
    };
    const Case cases[] = {
        {"names itself", {{"block/child", "block/child"}}, "block/child"},
        {"two-model loop", {{"block/child", "block/a"}, {"block/a", "block/child"}}, "block/a"},
        {"loop above the child",
         {{"block/child", "block/a"}, {"block/a", "block/b"}, {"block/b", "block/c"}, {"block/c", "block/a"}},
         "block/c"},
        {"ancestor names itself", {{"block/child", "block/a"}, {"block/a", "block/a"}}, "block/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        for (const auto& [path, parent] : c.models) dir.model(path, R"({"parent": ")" + parent + R"("})");
        const Resolved resolved = resolve_child(dir);
        ASSERT_TRUE(resolved.result.ok()) << resolved.result.error().message;
        EXPECT_FALSE(resolved.result.value());
        EXPECT_EQ(resolved.output,
                  "[Atlas] Failed to parse block model: " + model_file(dir, c.closing) + "\n");
    }
}

// Takes the loop through a full load. The empty definition of a leads to the model block/a, which
// names itself, while b is sound and must survive.
TEST(ResolveModel, LoopingBlockIsDroppedFromTheRegistry) {
    ContentDir dir;
    dir.definition("a.json", "{}");
    dir.model("block/a", R"({"parent": "block/a"})");
    dir.plain_block("b");
    Atlas atlas;
    std::ostringstream out;
    // Dropping a block does not fail the load; the printed line is the only sign of it.
    ASSERT_TRUE(atlas.load(dir.root(), out).ok());
    EXPECT_EQ(out.str(), "[Atlas] Failed to parse block model: " + model_file(dir, "block/a") + "\n");
    EXPECT_EQ(atlas.find_block({"vellmora", "a"}), nullptr);
    ASSERT_NE(atlas.find_block({"vellmora", "b"}), nullptr);
    EXPECT_EQ(atlas.find_block({"vellmora", "b"})->id, 2u);
}

TEST(ResolveModel, ParentNamesFollowTheSameRuleAsModelNames) {
    struct Case {
        std::string parent;
        std::string message;  // empty: resolved
    };
    // The backslash case is unescaped twice. Four in the C++ literal are two in the JSON text, and
    // the parser makes one of them, which is what the message shows.
    const Case cases[] = {
        {"block/parent", ""},
        {"block/../block/parent", ""},
        {"./block/parent", ""},
        {"../../escape", "[Atlas] Block model name leaves the models folder: \"../../escape\"\n"},
        {"/etc/hostname", "[Atlas] Block model name is an absolute path: \"/etc/hostname\"\n"},
        {"block\\\\parent", "[Atlas] Block model name holds a backslash: \"block\\parent\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        ContentDir dir;
        dir.write("resources/assets/vellmora/escape.json", std::string_view("{}"));
        dir.model("block/parent", R"({"textures": {"from": "parent"}})");
        dir.model("block/child", R"({"parent": ")" + c.parent + R"("})");
        const Resolved resolved = resolve_child(dir);
        ASSERT_TRUE(resolved.result.ok()) << resolved.result.error().message;
        // An empty message stands for success, so a refused parent name must give false and not an
        // error.
        EXPECT_EQ(resolved.result.value(), c.message.empty());
        EXPECT_EQ(resolved.output, c.message);
        if (c.message.empty()) {
            EXPECT_EQ(resolved.model.textures, (TextureMap{{"from", "parent"}}));
        }
    }
}

// --- Elements ---------------------------------------------------------------------------

struct Built {
    // Returned along with the elements because build_elements registers textures in it, and tests
    // check the layers and names recorded there.
    Atlas atlas;
    Result<std::vector<Element>> elements = std::vector<Element>{};
};

// Goes straight from parsing to building and leaves out resolve_model, so the model text must be
// complete without a parent. If parsing fails, the test is marked as failed and the element list
// stays empty.
Built build(const ContentDir& dir, const std::string& model_text) {
    Built built;
    auto model = parse_model(model_text);
    EXPECT_TRUE(model.has_value()) << model_text;
    if (model) built.elements = build_elements(*model, built.atlas, dir.root());
    return built;
}

// Layers are handed out in the order of Direction, whatever the order in the JSON. "west" is
// written first but comes last in Direction, so it gets layer 5, while "up", written last, gets
// layer 0.
TEST(BuildElements, FacesTakeLayersInDirectionOrder) {
    ContentDir dir;
    // Listed in the order of Direction, so that one index serves as direction, position in this
    // list and expected layer.
    const char* names[] = {"u", "d", "n", "e", "s", "w"};
    // The red value differs for each image, so no two textures have the same content.
    for (uint8_t i = 0; i < 6; ++i) dir.texture(names[i], testing::solid_png({i, 0, 0, 255}));
    // Written in the reverse order of Direction.
    const Built built = build(dir, R"({"elements": [{"from": [0, 0, 0], "to": [16, 16, 16], "faces": {
        "west": {"texture": "w"}, "south": {"texture": "s"}, "east": {"texture": "e", "cullable": true},
        "north": {"texture": "n"}, "down": {"texture": "d"}, "up": {"texture": "u"}}}]})");
    ASSERT_TRUE(built.elements.ok()) << built.elements.error().message;
    ASSERT_EQ(built.elements->size(), 1u);
    const Element& element = built.elements.value()[0];
    for (uint32_t d = 0; d < 6; ++d) {
        ASSERT_TRUE(element.faces[d].has_value()) << d;
        EXPECT_EQ(element.faces[d]->texture_layer, d) << d;
        // No face gives a "uv", and each one gets the full 16 by 16 square.
        EXPECT_EQ(element.faces[d]->uv, (std::array<uint32_t, 4>{0, 0, 16, 16}));
        EXPECT_EQ(element.faces[d]->cullable, d == static_cast<uint32_t>(Direction::East)) << d;
        EXPECT_EQ(built.atlas.texture_indices.at(names[d]), d);
    }
}

TEST(BuildElements, FaceTextureNames) {
    struct Case {
        const char* label;
        std::string model;
        const char* texture_file;  // the only texture present
    };
    // Only the expected file exists, so choosing another name makes the build fail. In the second
    // case the map would turn "block/stone" into "x", but a name without # is never looked up. In
    // the third there is no map to look in, so the # stays part of the file name.
    const Case cases[] = {
        {"variable looked up", testing::cube_model("#all", R"("textures": {"all": "block/stone"})"),
         "block/stone"},
        {"plain name ignores the map",
         testing::cube_model("block/stone", R"("textures": {"block/stone": "x"})"), "block/stone"},
        {"# without any map is literal", testing::cube_model("#all"), "#all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        dir.texture(c.texture_file, testing::solid_png({9, 9, 9, 255}));
        const Built built = build(dir, c.model);
        ASSERT_TRUE(built.elements.ok()) << built.elements.error().message;
        EXPECT_EQ(built.atlas.texture_count, 1u);
        EXPECT_EQ(built.atlas.texture_indices.count(c.texture_file), 1u);
    }
}

TEST(BuildElements, LiteralHashNameWithoutTheFileIsAnError) {
    ContentDir dir;
    // Present as a decoy: dropping the # and loading "all" would wrongly succeed.
    dir.texture("all", testing::solid_png({9, 9, 9, 255}));
    const Built built = build(dir, testing::cube_model("#all"));
    ASSERT_FALSE(built.elements.ok());
    EXPECT_NE(built.elements.error().message.find("#all"), std::string::npos)
        << built.elements.error().message;
}

// Once a model has a map, "#all" is a reference and must be found there; it no longer falls back
// to a literal file name as it does without a map.
TEST(BuildElements, MissingTextureVariableIsAnError) {
    for (const char* textures : {R"("textures": {"side": "a"})", R"("textures": {})"}) {
        ContentDir dir;
        dir.texture("a", testing::solid_png({9, 9, 9, 255}));
        const Built built = build(dir, testing::cube_model("#all", textures));
        ASSERT_FALSE(built.elements.ok()) << textures;
        // The quotes are part of the search, so the message must give the bare variable name and
        // not "#all".
        EXPECT_NE(built.elements.error().message.find("\"all\""), std::string::npos)
            << built.elements.error().message;
    }
}

// Only a lower-case "y" or "z" selects its own axis. Anything else, including "Y" and the empty
// string, ends up as x without an error. Origin and angle pass through unchanged.
TEST(BuildElements, RotationAxisMapsToNegativeUnitVectors) {
    struct Case {
        const char* axis;
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        {"x", {-1, 0, 0}}, {"y", {0, -1, 0}}, {"z", {0, 0, -1}},
        {"X", {-1, 0, 0}}, {"", {-1, 0, 0}},  {"Y", {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        ContentDir dir;
        const Built built = build(dir, std::string(R"({"elements": [{"from": [0, 0, 0], "to": [16, 16, 16],
            "rotation": {"origin": [8, 4, 2], "axis": ")") +
                                           c.axis + R"(", "angle": 90}}]})");
        ASSERT_TRUE(built.elements.ok()) << built.elements.error().message;
        const auto& rotation = built.elements.value()[0].rotation;
        ASSERT_TRUE(rotation.has_value()) << c.axis;
        EXPECT_EQ(rotation->axis, c.expected) << '"' << c.axis << '"';
        EXPECT_EQ(rotation->origin, (std::array<float, 3>{8, 4, 2}));
        EXPECT_EQ(rotation->angle, 90.0f);
    }
}

// A model made of two boxes, with no textures at all. List order is kept, and elements without
// faces are still returned although they register no texture.
TEST(BuildElements, ElementsKeepTheirBoxShadeAndOrder) {
    ContentDir dir;
    const Built built = build(dir, R"({"elements": [
        {"from": [0, 0, 0], "to": [16, 8, 16]},
        {"from": [4, 8, 4], "to": [12, 16, 12], "shade": false}]})");
    ASSERT_TRUE(built.elements.ok()) << built.elements.error().message;
    const auto& elements = built.elements.value();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].to, (std::array<float, 3>{16, 8, 16}));
    EXPECT_TRUE(elements[0].shade);
    EXPECT_FALSE(elements[0].rotation.has_value());
    for (const auto& face : elements[0].faces) EXPECT_FALSE(face.has_value());
    EXPECT_EQ(elements[1].from, (std::array<float, 3>{4, 8, 4}));
    EXPECT_FALSE(elements[1].shade);
    EXPECT_EQ(built.atlas.texture_count, 0u);
}

// An absent list and an empty one end the same way here: success with no elements. The third text
// shows that a texture map alone doesn't load anything, since the texture "b" has no file and the
// build still succeeds.
TEST(BuildElements, NoElementListGivesNoElements) {
    ContentDir dir;
    for (const char* text : {"{}", R"({"elements": []})", R"({"textures": {"a": "b"}})"}) {
        const Built built = build(dir, text);
        ASSERT_TRUE(built.elements.ok()) << text;
        EXPECT_TRUE(built.elements->empty()) << text;
    }
}

}  // namespace
}  // namespace vellmora
