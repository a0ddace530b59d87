/*
 * Draws the other players' name tags and the chat in one call per ImGui frame. Tags and received
 * lines go straight into the background draw list, while the line being typed is a real ImGui
 * window because it needs the keyboard. Nothing is kept here between frames: the caller supplies
 * positions and opacities, and ChatInput carries the typed text and its flags.
 */
#include "gui/social.h"

#include <imgui.h>

#include <algorithm>

namespace vellmora {

namespace {

constexpr float CHAT_MARGIN = 12.0f;
constexpr float CHAT_WIDTH = 520.0f;
const ImU32 SHADOW = IM_COL32(0, 0, 0, 190);

// Text with a 1 px shadow, straight into the background draw list.
void shadowed_text(ImDrawList* list, ImVec2 at, ImU32 colour, const char* text, float alpha) {
    // Shadow and text fade together: at alpha 0.5 their opacities are 95 and 127.
    const ImU32 shadow =
        (SHADOW & ~IM_COL32_A_MASK) | (static_cast<ImU32>(190.0f * alpha) << IM_COL32_A_SHIFT);
    list->AddText(ImVec2(at.x + 1.0f, at.y + 1.0f), shadow, text);
    list->AddText(at, (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(255.0f * alpha) << IM_COL32_A_SHIFT),
                  text);
}

}  // namespace

float name_tag_alpha(float distance) {
    // Negated so that a NaN distance also gives 1.
    if (!(distance > NAME_TAG_CLEAR)) return 1.0f;
    // At 40 blocks: 1 - (40 - 16) / 48 = 0.5.
    return std::clamp(1.0f - (distance - NAME_TAG_CLEAR) / (NAME_TAG_GONE - NAME_TAG_CLEAR), 0.0f, 1.0f);
}

bool draw_social(std::span<const NameTag> tags, std::span<const std::string> chat, ChatInput& input) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (const NameTag& tag : tags) {
        if (tag.alpha <= 0.0f) continue;
        const ImVec2 size = ImGui::CalcTextSize(tag.name.c_str());
        const ImVec2 at(tag.pixel.x - size.x * 0.5f, tag.pixel.y - size.y);
        list->AddRectFilled(ImVec2(at.x - 4.0f, at.y - 2.0f),
                            ImVec2(at.x + size.x + 4.0f, at.y + size.y + 2.0f),
                            IM_COL32(0, 0, 0, static_cast<int>(110.0f * tag.alpha)));
        shadowed_text(list, at, IM_COL32_WHITE, tag.name.c_str(), tag.alpha);
    }

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The newest line sits lowest and older ones stack upwards; an open chat line lifts them all
    // by another 1.5 lines.
    float y = display.y - CHAT_MARGIN - line * (input.open ? 2.5f : 1.0f);
    for (auto it = chat.rbegin(); it != chat.rend(); ++it, y -= line)
        shadowed_text(list, ImVec2(CHAT_MARGIN, y), IM_COL32_WHITE, it->c_str(), 1.0f);

    if (!input.open) return false;
    ImGui::SetNextWindowPos(ImVec2(CHAT_MARGIN, display.y - CHAT_MARGIN), ImGuiCond_Always,
                            ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(std::min(CHAT_WIDTH, display.x - 2 * CHAT_MARGIN), 0.0f),
                             ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.6f);
    ImGui::Begin("chat", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    // NoFocusOnAppearing leaves the window without focus, so it is claimed once here.
    // SetKeyboardFocusHere aims at the next widget and must stay ahead of InputText.
    if (input.just_opened) {
        ImGui::SetWindowFocus();
        ImGui::SetKeyboardFocusHere();
        input.just_opened = false;
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool entered = ImGui::InputText("##chat", input.text.data(), input.text.size(),
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::End();
    return entered;
}

}  // namespace vellmora
