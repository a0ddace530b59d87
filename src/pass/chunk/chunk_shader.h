// WGSL source of the chunk pass: textured, light-shaded block faces fading into
// a sky-coloured fog with distance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <webgpu/webgpu_cpp.h>

#include "blocks/blocks.h"
#include "chunk/packed.h"

namespace vellmora {

// The shader in parts: the declarations both vertex formats share, a vertex
// stage per format, and the fragment stage, which chunk_shader_wgsl joins with
// the constants they need (the sky colour from the pass's clear colour).
inline constexpr const char* CHUNK_SHADER_WGSL_HEAD = R"wgsl(
struct Globals {
    projected_view: mat4x4<f32>,
    view: mat4x4<f32>,
    canvas: vec4<f32>,
};

struct Locals {
    position: vec4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;
@group(0) @binding(1) var s_diffuse: sampler;
@group(1) @binding(0) var<uniform> locals: Locals;
@group(1) @binding(1) var t_diffuse: texture_2d_array<f32>;

// Compatibility mode refuses plain `flat` for integer outputs.
struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
    @location(1) @interpolate(flat, either) tex_index: i32,
    @location(2) light: f32,
    @location(3) view_position: vec3<f32>,
};

)wgsl";

inline constexpr const char* CHUNK_SHADER_WGSL_FULL_VERTEX = R"wgsl(struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
    @location(2) tex_index: i32,
    @location(3) light: f32,
};

@vertex
fn vs_main(vertex: VertexInput) -> VertexOutput {
    // locals.position has w = 0, so the sum keeps w = 1.
    let world_position = vec4<f32>(vertex.position, 1.0) + locals.position;
    var out: VertexOutput;
    out.clip_position = globals.projected_view * world_position;
    out.tex_coords = vertex.tex_coords;
    out.tex_index = vertex.tex_index;
    out.light = vertex.light;
    out.view_position = (globals.view * world_position).xyz;
    return out;
}

)wgsl";

// The vertex stage for PackedVertex (chunk/packed.h): the same values, scaled
// back from integers by powers of two, which is exact.
inline constexpr const char* CHUNK_SHADER_WGSL_PACKED_VERTEX = R"wgsl(
struct VertexInput {
    @location(0) position_layer_light: vec4<i32>,
    @location(1) tex_coords: vec2<u32>,
};

@vertex
fn vs_main(vertex: VertexInput) -> VertexOutput {
    let position = vec3<f32>(vertex.position_layer_light.xyz) * POSITION_STEP;
    let layer_light = u32(vertex.position_layer_light.w) & 0xffffu;
    // locals.position has w = 0, so the sum keeps w = 1.
    let world_position = vec4<f32>(position, 1.0) + locals.position;
    var out: VertexOutput;
    out.clip_position = globals.projected_view * world_position;
    out.tex_coords = vec2<f32>(vertex.tex_coords) * TEX_COORD_STEP;
    out.tex_index = i32(layer_light & LAYER_MASK);
    out.light = BRIGHTNESS[min(layer_light >> LAYER_BITS, BRIGHTNESS_LAST)];
    out.view_position = (globals.view * world_position).xyz;
    return out;
}

)wgsl";

inline constexpr const char* CHUNK_SHADER_WGSL_TAIL = R"wgsl(const FOG_DENSITY = 0.01;

@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    var col = textureSample(t_diffuse, s_diffuse, frag.tex_coords, frag.tex_index);
    // Only fully opaque texels are drawn: nothing in this pass is translucent.
    if (col.a < 1.0) {
        discard;
    }
    col = vec4<f32>(col.rgb * frag.light, col.a);
    // 1 - e^(-(density * d)^2), written with exp2 (1.442695 = log2(e)).
    let d = length(frag.view_position);
    let fog = 1.0 - exp2(-FOG_DENSITY * FOG_DENSITY * d * d * 1.442695);
    return mix(col, SKY_COLOUR, fog);
}
)wgsl";

// Which vertex the chunk shader reads: the mesher's ChunkVertex, or PackedVertex.
enum class ChunkVertexFormat : uint8_t { Full, Packed };

// The chunk shader's WGSL for vertices of `format`, fogging into `sky`.
inline std::string chunk_shader_wgsl(const wgpu::Color& sky,
                                     ChunkVertexFormat format = ChunkVertexFormat::Full) {
    // %.9g keeps every digit a float holds; the ".0" keeps a whole number a float literal.
    auto literal = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", v);
        std::string s(text);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    };
    // A float by its bits, so the shader holds the very value the CPU does.
    auto exact = [](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return "bitcast<f32>(" + std::to_string(bits) + "u)";
    };
    std::string source = CHUNK_SHADER_WGSL_HEAD;
    if (format == ChunkVertexFormat::Packed) {
        source += "const POSITION_STEP = " + exact(1.0f / PACKED_POSITION_STEPS) + ";\n";
        source += "const TEX_COORD_STEP = " + exact(1.0f / PACKED_TEX_COORD_STEPS) + ";\n";
        source += "const LAYER_BITS = " + std::to_string(PACKED_LAYER_BITS) + "u;\n";
        source += "const LAYER_MASK = " + std::to_string((1u << PACKED_LAYER_BITS) - 1) + "u;\n";
        source += "const BRIGHTNESS_LAST = " + std::to_string(FACE_BRIGHTNESS.size() - 1) + "u;\n";
        source +=
            "var<private> BRIGHTNESS: array<f32, " + std::to_string(FACE_BRIGHTNESS.size()) + "> = array(";
        for (size_t i = 0; i < FACE_BRIGHTNESS.size(); ++i)
            source += (i ? ", " : "") + exact(FACE_BRIGHTNESS[i]);
        source += ");\n";
        source += CHUNK_SHADER_WGSL_PACKED_VERTEX;
    } else {
        source += CHUNK_SHADER_WGSL_FULL_VERTEX;
    }
    return source + "const SKY_COLOUR = vec4<f32>(" + literal(sky.r) + ", " + literal(sky.g) + ", " +
           literal(sky.b) + ", " + literal(sky.a) + ");\n" + CHUNK_SHADER_WGSL_TAIL;
}

}  // namespace vellmora
