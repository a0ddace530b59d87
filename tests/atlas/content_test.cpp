// The content set shipped in the repository's resources folder.
#include <gtest/gtest.h>

#include <sstream>

#include "atlas/atlas.h"

namespace vellmora {
namespace {

// Ties the repository's own resources to the code, so that a broken model or missing texture fails
// here first.
TEST(ShippedContent, LoadsCleanlyWithTheBlocksTheWorldNeeds) {
    Atlas atlas;
    std::ostringstream out;
    const Status status = atlas.load(VM_SOURCE_DIR, out);
    ASSERT_TRUE(status.ok()) << status.error().message;
    // A dropped block leaves the status ok and shows only as a printed "[Atlas] " line, so the
    // output needs its own check.
    EXPECT_EQ(out.str().find("[Atlas] "), std::string::npos) << out.str();

    for (const char* name : {"stone", "dirt", "sand", "log", "leaves", "grass", "bedrock"}) {
        const BlockDef* def = atlas.find_block({"vellmora", name});
        ASSERT_NE(def, nullptr) << name;
        EXPECT_FALSE(def->elements.empty()) << name << " draws nothing";
    }
    // The player starts holding id 3.
    EXPECT_GE(atlas.block_count(), 4u);
    // Layers lie end to end in one buffer.
    EXPECT_EQ(atlas.texture_data.size(), atlas.texture_count * TEXTURE_LAYER_BYTES);
    EXPECT_EQ(atlas.texture_indices.size(), atlas.texture_count);
}

}  // namespace
}  // namespace vellmora
