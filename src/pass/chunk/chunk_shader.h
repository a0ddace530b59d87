// WGSL source of the chunk pass: textured, light-shaded block faces fading into
// a sky-coloured fog with distance.
#pragma once

#include <cstdio>
#include <string>

#include <webgpu/webgpu_cpp.h>

namespace vellmora {

// The shader in two halves around the line that declares SKY_COLOUR, which
// chunk_shader_wgsl fills in from the pass's clear colour.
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

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
    @location(2) tex_index: i32,
    @location(3) light: f32,
};

// Compatibility mode refuses plain `flat` for integer outputs.
struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
    @location(1) @interpolate(flat, either) tex_index: i32,
    @location(2) light: f32,
    @location(3) view_position: vec3<f32>,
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

// The chunk shader's WGSL, fogging into `sky`.
inline std::string chunk_shader_wgsl(const wgpu::Color& sky) {
    // %.9g keeps every digit a float holds; the ".0" keeps a whole number a float literal.
    auto literal = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", v);
        std::string s(text);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    };
    return std::string(CHUNK_SHADER_WGSL_HEAD) + "const SKY_COLOUR = vec4<f32>(" + literal(sky.r) + ", " +
           literal(sky.g) + ", " + literal(sky.b) + ", " + literal(sky.a) + ");\n" + CHUNK_SHADER_WGSL_TAIL;
}

}  // namespace vellmora
