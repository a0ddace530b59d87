// Block model files: loading by name, parent resolution and the conversion into
// the Elements the mesher reads. The text itself is read in model_parse.cpp.
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PARENT_NAMESPACE = "vellmora";

std::string texture_variable_error(const std::string& variable, const std::string& where) {
    return "texture variable \"" + variable + "\" used by " + where + " is not defined";
}

}  // namespace

fs::path model_file_name(const ResourceId& id, const fs::path& root) {
    // A name that cannot be used keeps its spelling here: it only ever shows in a message.
    const RelativeName name = normalise_relative_name(id.path + ".json");
    const std::string relative =
        "resources/assets/" + id.namespace_ + "/models/" + (name.fault ? id.path + ".json" : name.path);
    return root / relative;
}

std::optional<RawBlockModel> load_model(const ResourceId& id, const fs::path& root, std::ostream& out) {
    // The namespace is always ours; a model name comes from a file name or a
    // "parent" and may reach into sub-folders of the models folder, never out.
    const RelativeName name_space = normalise_relative_name(id.namespace_);
    if (name_space.fault || name_space.path != id.namespace_ ||
        id.namespace_.find('/') != std::string::npos) {
        out << "[Atlas] Block model namespace is not a folder name: " << quoted_name(id.namespace_) << "\n";
        return std::nullopt;
    }
    if (const RelativeName name = normalise_relative_name(id.path + ".json"); name.fault) {
        out << "[Atlas] Block model name " << describe_fault(*name.fault, "models") << ": "
            << quoted_name(id.path) << "\n";
        return std::nullopt;
    }
    const fs::path file = model_file_name(id, root);
    const auto text = read_text_file(file);
    if (!text) {
        out << "[Atlas] Failed to read block model: " << file.string() << "\n";
        return std::nullopt;
    }
    auto model = parse_model(text.value());
    if (!model) out << "[Atlas] Failed to parse block model: " << file.string() << "\n";
    return model;
}

Result<bool> resolve_model(RawBlockModel& model, const ResourceId& id, const fs::path& root,
                           std::ostream& out, ModelCache* cache) {
    // Every model file of the chain so far; a parent among them would start a loop.
    std::set<std::string> visited = {model_file_name(id, root).string()};
    ResourceId holder = id;  // the model whose "parent" is being followed
    while (model.parent) {
        const ResourceId parent_id{std::string(PARENT_NAMESPACE), *model.parent};
        const std::string parent_file = model_file_name(parent_id, root).string();
        if (!visited.insert(parent_file).second) {
            out << "[Atlas] Failed to parse block model: " << model_file_name(holder, root).string() << "\n";
            return false;
        }
        std::optional<RawBlockModel> parent;
        if (cache == nullptr) {
            parent = load_model(parent_id, root, out);
        } else {
            auto found = cache->by_file.find(parent_file);
            if (found == cache->by_file.end()) {
                std::ostringstream message;
                auto loaded = load_model(parent_id, root, message);
                found =
                    cache->by_file.emplace(parent_file, ModelCache::Entry{std::move(loaded), message.str()})
                        .first;
            }
            out << found->second.message;
            parent = found->second.model;
        }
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
