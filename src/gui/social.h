// What the HUD shows of the other players on a server: a name tag over each
// figure, the chat's last lines in the lower left, and the chat line being
// typed. Built into the HUD's ImGui frame as part of its layer.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

namespace vellmora {

// Name tags are fully clear up to this distance and gone at the second.
inline constexpr float NAME_TAG_CLEAR = 16.0f, NAME_TAG_GONE = 64.0f;

// A tag's opacity for a figure `distance` blocks away.
float name_tag_alpha(float distance);

struct NameTag {
    std::string name;
    glm::vec2 pixel;  // the point over the head, where the tag's bottom centre goes
    float alpha = 1.0f;
};

// The chat line being typed, if open.
struct ChatInput {
    bool open = false;
    bool just_opened = false;      // takes the keyboard this frame
    std::array<char, 257> text{};  // at most 256 bytes
};

// Draws the tags, the chat lines (oldest first) and the open chat line; true
// when Enter was pressed in the chat line.
bool draw_social(std::span<const NameTag> tags, std::span<const std::string> chat, ChatInput& input);

}  // namespace vellmora
