#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fingerprint/fingerprint.h"

namespace vellmora {
namespace {

namespace fs = std::filesystem;

// A small content folder of our own: a definition, a model, a texture and a sound.
class FingerprintTest : public ::testing::Test {
public:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("vellmora-fingerprint-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        write("data/vellmora/block/stone.json", "{}");
        write("assets/vellmora/models/block/stone.json", "{\"parent\": \"block/cube_all\"}");
        write("assets/vellmora/textures/block/stone.png", "not really a png");
        write("assets/vellmora/sounds/block.ogg", "sound");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& name, const std::string& text) {
        const fs::path path = root_ / "resources" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    ContentFingerprint fingerprint() {
        Result<ContentFingerprint> got = content_fingerprint(root_);
        EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
        return got.ok() ? *got : ContentFingerprint{};
    }

    fs::path root_;
};

TEST_F(FingerprintTest, FollowsEveryDefinitionModelAndTextureButNothingElse) {
    const ContentFingerprint before = fingerprint();
    EXPECT_EQ(fingerprint(), before);

    struct Case {
        const char* what;
        std::function<void(FingerprintTest&)> change;
        bool differs;
    };
    const Case cases[] = {
        {"a texture byte",
         [](FingerprintTest& t) { t.write("assets/vellmora/textures/block/stone.png", "not really a pnG"); },
         true},
        {"a definition", [](FingerprintTest& t) { t.write("data/vellmora/block/stone.json", "{ }"); }, true},
        {"a new model", [](FingerprintTest& t) { t.write("assets/vellmora/models/block/dirt.json", "{}"); },
         true},
        {"a renamed definition",
         [](FingerprintTest& t) {
             fs::rename(t.root_ / "resources/data/vellmora/block/stone.json",
                        t.root_ / "resources/data/vellmora/block/stone2.json");
         },
         true},
        {"the sound", [](FingerprintTest& t) { t.write("assets/vellmora/sounds/block.ogg", "other sound"); },
         false},
    };
    for (const Case& c : cases) {
        SetUp();
        c.change(*this);
        EXPECT_EQ(fingerprint() != before, c.differs) << c.what;
    }
}

TEST_F(FingerprintTest, NameAndBytesCannotTradePlaces) {
    // "ab" holding "c" and "a" holding "bc" concatenate alike; lengths keep them apart.
    write("data/ab", "c");
    const ContentFingerprint one = fingerprint();
    fs::remove(root_ / "resources/data/ab");
    write("data/a", "bc");
    EXPECT_NE(fingerprint(), one);
}

TEST_F(FingerprintTest, MissingFolderIsAnError) {
    fs::remove_all(root_ / "resources/assets/vellmora/textures");
    EXPECT_FALSE(content_fingerprint(root_).ok());
}

TEST(Fingerprint, TheGamesContentHasOne) {
    Result<ContentFingerprint> got = content_fingerprint(VM_SOURCE_DIR);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(short_hex(*got).size(), 16u);
}

}  // namespace
}  // namespace vellmora
