// WGSL of the figure pass: the chunk pass's globals, a texture of three
// squares, a fixed light per face and the chunk pass's fog.
#pragma once

#include <string>

#include "pass/chunk/chunk_shader.h"

namespace vellmora {

// Everything up to the vertex stage. The texture is three squares side by side, so u is (square +
// u) / 3: the middle of a head's front, square 2 with u 0.5, samples at 2.5 / 3 = 0.833. The
// view-space position is passed on for the fog distance.
inline constexpr const char* FIGURE_SHADER_WGSL_HEAD = R"wgsl(
struct Globals {
    projected_view: mat4x4<f32>,
    view: mat4x4<f32>,
    canvas: vec4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;
@group(0) @binding(1) var s_diffuse: sampler;
@group(1) @binding(0) var t_figure: texture_2d<f32>;

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
    @location(2) light: f32,
    @location(3) front: f32,
    @location(4) model_0: vec4<f32>,
    @location(5) model_1: vec4<f32>,
    @location(6) model_2: vec4<f32>,
    @location(7) model_3: vec4<f32>,
    @location(8) squares: vec2<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
    @location(1) light: f32,
    @location(2) view_position: vec3<f32>,
};

@vertex
fn vs_main(v: VertexInput) -> VertexOutput {
    let model = mat4x4<f32>(v.model_0, v.model_1, v.model_2, v.model_3);
    let world_position = model * vec4<f32>(v.position, 1.0);
    var out: VertexOutput;
    out.clip_position = globals.projected_view * world_position;
    let square = select(v.squares.x, v.squares.y, v.front > 0.5);
    out.tex_coords = vec2<f32>((square + v.tex_coords.x) / 3.0, v.tex_coords.y);
    out.light = v.light;
    out.view_position = (globals.view * world_position).xyz;
    return out;
}
)wgsl";

// Expects SKY_COLOUR to be declared before it. The factor 1.442695 is 1 / ln 2, which makes exp2
// act as exp: fog is 1 - exp(-(0.01 d)^2), about 0.63 at 100 blocks and 0.98 at 200. The texture's
// alpha is ignored.
inline constexpr const char* FIGURE_SHADER_WGSL_TAIL = R"wgsl(const FOG_DENSITY = 0.01;

@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    let col = textureSample(t_figure, s_diffuse, frag.tex_coords);
    let lit = vec4<f32>(col.rgb * frag.light, 1.0);
    let d = length(frag.view_position);
    let fog = 1.0 - exp2(-FOG_DENSITY * FOG_DENSITY * d * d * 1.442695);
    return mix(lit, SKY_COLOUR, fog);
}
)wgsl";

// The figure shader's WGSL, fogging into `sky` as the chunk pass does.
inline std::string figure_shader_wgsl(const wgpu::Color& sky) {
    // Cuts the SKY_COLOUR declaration out of the chunk shader's text, so both passes fog into the
    // same constant. This relies on that shader declaring it on one line beginning "const
    // SKY_COLOUR"; if the text is not found, substr throws std::out_of_range.
    const std::string chunk = chunk_shader_wgsl(sky);
    const size_t from = chunk.find("const SKY_COLOUR");
    // The + 1 below keeps the newline, which separates the declaration from the tail's first line.
    const size_t to = chunk.find('\n', from);
    return std::string(FIGURE_SHADER_WGSL_HEAD) + chunk.substr(from, to - from + 1) + FIGURE_SHADER_WGSL_TAIL;
}

}  // namespace vellmora
