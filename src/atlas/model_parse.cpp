// Block model files as text: the typed records of one file, read strictly, with
// the rules for keys given twice.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

using Json = nlohmann::json;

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

// --- Keys as the parser meets them ------------------------------------------------------
// The JSON reader on its own keeps the last of two equal keys and forgets the
// first. This reader builds the value itself from the parser's events: a record's
// own key given twice is an error; a key a record does not list is skipped with
// its value, which is never stored or looked into; in the "faces" and "textures"
// maps the later value wins, though every value given must have the right shape.

enum class Scope : uint8_t { Model, ElementList, Element, Rotation, Faces, Face, Textures, Other };

std::span<const std::string_view> listed_keys(Scope scope) {
    static constexpr std::string_view MODEL[] = {"parent", "textures", "elements"};
    static constexpr std::string_view ELEMENT[] = {"from", "to", "rotation", "shade", "faces"};
    static constexpr std::string_view ROTATION[] = {"origin", "axis", "angle"};
    static constexpr std::string_view FACE[] = {"texture", "cullable"};
    switch (scope) {
        case Scope::Model:
            return MODEL;
        case Scope::Element:
            return ELEMENT;
        case Scope::Rotation:
            return ROTATION;
        case Scope::Face:
            return FACE;
        default:
            return {};
    }
}

bool is_record(Scope scope) {
    return scope == Scope::Model || scope == Scope::Element || scope == Scope::Rotation ||
           scope == Scope::Face;
}

// A handler for nlohmann's SAX parser. Returning false stops the parse, which
// then reports failure.
class ModelReader {
public:
    Json root;

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t&) { return false; }  // JSON text has none
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key) {
        if (skipping_) return true;
        Frame& frame = open_.back();
        if (!is_record(frame.scope)) {
            frame.key = std::move(key);
            return true;
        }
        const auto keys = listed_keys(frame.scope);
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != key) continue;
            const auto bit = static_cast<uint8_t>(1u << i);
            if (frame.seen & bit) return false;  // a record key given twice
            frame.seen |= bit;
            frame.key = std::move(key);
            return true;
        }
        skipping_ = true;  // its value is read past, never stored
        skip_depth_ = 0;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        Json* value;
        Scope scope;
        uint8_t seen = 0;  // bit i: listed key i has been given (records)
        std::string key;   // the key whose value comes next (objects)
    };
    std::vector<Frame> open_;
    bool skipping_ = false;
    int skip_depth_ = 0;

    // Stores `value` where the parse has got to; nullptr when it goes nowhere.
    Json* place(Json&& value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& parent = open_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        // Map keys overwrite: the later value wins.
        Json& slot = (*parent.value)[parent.key];
        slot = std::move(value);
        return &slot;
    }

    // The shape a value must have where it stands, checked as it begins.
    bool fits_parent(bool object, bool array) const {
        if (open_.empty()) return true;
        const Scope parent = open_.back().scope;
        if (parent == Scope::Textures) return !object && !array;  // strings, checked in scalar
        if (parent == Scope::Faces) return object;
        return true;
    }

    Scope child_scope(bool object) const {
        if (open_.empty()) return object ? Scope::Model : Scope::Other;
        const Frame& parent = open_.back();
        if (parent.scope == Scope::Model && parent.key == "elements" && !object) return Scope::ElementList;
        if (parent.scope == Scope::Model && parent.key == "textures" && object) return Scope::Textures;
        if (parent.scope == Scope::ElementList && object) return Scope::Element;
        if (parent.scope == Scope::Element && parent.key == "rotation" && object) return Scope::Rotation;
        if (parent.scope == Scope::Element && parent.key == "faces" && object) return Scope::Faces;
        if (parent.scope == Scope::Faces && object) return Scope::Face;
        return Scope::Other;
    }

    template <class T>
    bool scalar(T&& value) {
        if (skipping_) {
            skipping_ = skip_depth_ != 0;
            return true;
        }
        if (!fits_parent(false, false)) return false;
        constexpr bool is_string = std::is_same_v<std::decay_t<T>, Json::string_t>;
        if (!is_string && !open_.empty() && open_.back().scope == Scope::Textures) return false;
        place(Json(std::forward<T>(value)));
        return true;
    }

    bool open(bool object) {
        if (skipping_) {
            ++skip_depth_;
            return true;
        }
        if (!fits_parent(object, !object)) return false;
        const Scope scope = child_scope(object);
        Json* value = place(object ? Json::object() : Json::array());
        open_.push_back(Frame{value, scope, 0, {}});
        return true;
    }

    bool close() {
        if (skipping_) {
            skipping_ = --skip_depth_ != 0;
            return true;
        }
        // A face that a later one replaces is checked here or never.
        const bool fits = open_.back().scope != Scope::Face || read_face(*open_.back().value).has_value();
        open_.pop_back();
        return fits;
    }
};

}  // namespace

std::optional<RawBlockModel> parse_model(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) return std::nullopt;
    ModelReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    return read_model(reader.root);
}

}  // namespace vellmora
