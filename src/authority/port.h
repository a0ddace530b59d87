// The way a player's wishes reach the world: the player update says what it
// wants done (an edit intent, with the pose it was made from) and a port carries
// it to the world authority. In a world of one's own the port hands it to the
// authority in the same call; on a server it predicts the answer with the same
// judge and asks the server. Header only, so the player needs nothing below it.
#pragma once

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "voxel/voxel.h"

namespace vellmora {

// The kinds of command a world takes from its actors. Break and place change a
// cell; pick only reads one (the block a player takes into their hand).
enum class CommandKind : uint8_t { Break, Place, Pick };

struct EditIntent {
    CommandKind kind = CommandKind::Break;
    BlockPos cell{0, 0, 0};
    BlockId block = AIR;       // Place: the type to put down
    glm::vec3 position{0.0f};  // where the player stood when asking: the centre of its box's bottom face
};

class EditPort {
public:
    virtual ~EditPort() = default;
    // Carries the intent; its effect on the world is visible when this returns.
    // For Pick: the block the player may now hold, or nullopt when refused.
    virtual std::optional<BlockId> request(const EditIntent& intent) = 0;
};

}  // namespace vellmora
