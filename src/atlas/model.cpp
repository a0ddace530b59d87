// Block model files: strict parsing, loading, parent resolution and the
// conversion into the Elements the mesher reads.
#include <ostream>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view PARENT_NAMESPACE = "vellmora";

// --- Typed reading of the parsed JSON ------------------------------------------------
// Each reader returns false (or nullopt) when the value does not have the shape
// the record requires; keys a record does not know are never looked at.

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool read_vec3(const Json* value, std::array<float, 3>& out) {
    if (value == nullptr || !value->is_array() || value->size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
        if (!(*value)[i].is_number()) return false;
        out[i] = (*value)[i].get<float>();
    }
    return true;
}

bool read_bool(const Json* value, bool& out) {
    if (value == nullptr) return true;  // absent keeps the default
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

std::optional<RawElementRotation> read_rotation(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RawElementRotation rotation;
    if (!read_vec3(member(value, "origin"), rotation.origin)) return std::nullopt;
    const Json* axis = member(value, "axis");
    if (axis == nullptr || !axis->is_string()) return std::nullopt;
    rotation.axis = axis->get<std::string>();
    const Json* angle = member(value, "angle");
    if (angle == nullptr || !angle->is_number()) return std::nullopt;
    rotation.angle = angle->get<float>();
    return rotation;
}

std::optional<RawElementFace> read_face(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RawElementFace face;
    const Json* texture = member(value, "texture");
    if (texture == nullptr || !texture->is_string()) return std::nullopt;
    face.texture = texture->get<std::string>();
    if (!read_bool(member(value, "cullable"), face.cullable)) return std::nullopt;
    return face;
}

std::optional<RawElement> read_element(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RawElement element;
    if (!read_vec3(member(value, "from"), element.from)) return std::nullopt;
    if (!read_vec3(member(value, "to"), element.to)) return std::nullopt;
    if (const Json* rotation = member(value, "rotation"); rotation != nullptr && !rotation->is_null()) {
        element.rotation = read_rotation(*rotation);
        if (!element.rotation) return std::nullopt;
    }
    if (!read_bool(member(value, "shade"), element.shade)) return std::nullopt;
    if (const Json* faces = member(value, "faces")) {
        if (!faces->is_object()) return std::nullopt;
        for (const auto& [name, face_value] : faces->items()) {
            const auto direction = direction_from_name(name);
            if (!direction) return std::nullopt;
            auto face = read_face(face_value);
            if (!face) return std::nullopt;
            element.faces[static_cast<size_t>(*direction)] = std::move(face);
        }
    }
    return element;
}

std::optional<RawBlockModel> read_model(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RawBlockModel model;
    if (const Json* parent = member(value, "parent"); parent != nullptr && !parent->is_null()) {
        if (!parent->is_string()) return std::nullopt;
        model.parent = parent->get<std::string>();
    }
    if (const Json* textures = member(value, "textures"); textures != nullptr && !textures->is_null()) {
        if (!textures->is_object()) return std::nullopt;
        auto& map = model.textures.emplace();
        for (const auto& [key, texture] : textures->items()) {
            if (!texture.is_string()) return std::nullopt;
            map.emplace(key, texture.get<std::string>());
        }
    }
    if (const Json* elements = member(value, "elements"); elements != nullptr && !elements->is_null()) {
        if (!elements->is_array()) return std::nullopt;
        auto& list = model.elements.emplace();
        for (const Json& element_value : *elements) {
            auto element = read_element(element_value);
            if (!element) return std::nullopt;
            list.push_back(std::move(*element));
        }
    }
    return model;
}

std::string texture_variable_error(const std::string& variable, const std::string& where) {
    return "texture variable \"" + variable + "\" used by " + where + " is not defined";
}

}  // namespace

std::optional<RawBlockModel> parse_model(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) return std::nullopt;
    // nlohmann keeps the last of two equal keys; a model file must not have any.
    // One set of keys per object still open, innermost last.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    const Json::parser_callback_t check_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    const Json value = Json::parse(text.begin(), text.end(), check_keys, false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return read_model(value);
}

fs::path model_file_name(const ResourceId& id, const fs::path& root) {
    const std::string relative = "resources/assets/" + id.namespace_ + "/models/" + id.path + ".json";
    return root / relative;
}

std::optional<RawBlockModel> load_model(const ResourceId& id, const fs::path& root, std::ostream& out) {
    const fs::path file = model_file_name(id, root);
    // A name reaching outside the models folder is refused like a file that is not there.
    const bool safe = is_safe_relative_name(id.namespace_) && is_safe_relative_name(id.path + ".json");
    const auto text = safe ? read_text_file(file) : Result<std::string>(make_error("unsafe model name"));
    if (!text) {
        out << "[Atlas] Failed to read block model: " << file.string() << "\n";
        return std::nullopt;
    }
    auto model = parse_model(text.value());
    if (!model) out << "[Atlas] Failed to parse block model: " << file.string() << "\n";
    return model;
}

Result<bool> resolve_model(RawBlockModel& model, const ResourceId& id, const fs::path& root,
                           std::ostream& out) {
    // Every model of the chain so far; a parent among them would start a loop.
    std::set<std::pair<std::string, std::string>> visited = {{id.namespace_, id.path}};
    ResourceId holder = id;  // the model whose "parent" is being followed
    while (model.parent) {
        const ResourceId parent_id{std::string(PARENT_NAMESPACE), *model.parent};
        if (!visited.emplace(parent_id.namespace_, parent_id.path).second) {
            out << "[Atlas] Failed to parse block model: " << model_file_name(holder, root).string() << "\n";
            return false;
        }
        auto parent = load_model(parent_id, root, out);
        if (!parent) return false;
        model.parent = std::move(parent->parent);

        if (model.textures && parent->textures) {
            // The parent's map decides which variables exist; the child's values
            // survive only where the parent refers to them with "#".
            std::map<std::string, std::string> merged;
            for (auto& [key, value] : *parent->textures) {
                if (!value.starts_with('#')) {
                    merged.emplace(key, std::move(value));
                    continue;
                }
                const auto found = model.textures->find(value.substr(1));
                if (found == model.textures->end())
                    return make_error(
                        texture_variable_error(value.substr(1), "parent model \"" + parent_id.path + "\""));
                merged.emplace(key, found->second);
            }
            model.textures = std::move(merged);
        } else if (!model.textures) {
            model.textures = std::move(parent->textures);
        }
        model.elements = std::move(parent->elements);
        holder = parent_id;
    }
    return true;
}

Result<std::vector<Element>> build_elements(const RawBlockModel& model, Atlas& atlas, const fs::path& root) {
    std::vector<Element> elements;
    if (!model.elements) return elements;
    for (const RawElement& raw : *model.elements) {
        Element element{
            .rotation = std::nullopt, .faces = {}, .from = raw.from, .to = raw.to, .shade = raw.shade};
        for (Direction direction : ALL_DIRECTIONS) {
            const auto& face = raw.faces[static_cast<size_t>(direction)];
            if (!face) continue;
            // Without any texture map a "#" name is taken literally.
            std::string texture = face->texture;
            if (texture.starts_with('#') && model.textures) {
                const auto found = model.textures->find(texture.substr(1));
                if (found == model.textures->end())
                    return make_error(texture_variable_error(texture.substr(1), "a face"));
                texture = found->second;
            }
            const auto layer = texture_layer_for(atlas, texture, root);
            if (!layer) return layer.error();
            element.faces[static_cast<size_t>(direction)] =
                ElementFace{.uv = {0, 0, TEXTURE_SIZE, TEXTURE_SIZE},
                            .texture_layer = layer.value(),
                            .cullable = face->cullable};
        }
        if (raw.rotation) {
            // Negative axes: the mesher turns about these, so a positive angle
            // turns against the right-hand rule about the positive axis.
            std::array<float, 3> axis = {-1.0f, 0.0f, 0.0f};
            if (raw.rotation->axis == "y") axis = {0.0f, -1.0f, 0.0f};
            if (raw.rotation->axis == "z") axis = {0.0f, 0.0f, -1.0f};
            element.rotation = ElementRotation{raw.rotation->origin, axis, raw.rotation->angle};
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

}  // namespace vellmora
