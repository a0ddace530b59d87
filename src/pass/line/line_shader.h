// WGSL source of the line pass: each instance is one segment drawn as a
// screen-space band of constant pixel width.
#pragma once

namespace vellmora {

inline constexpr const char* LINE_SHADER_WGSL = R"wgsl(
struct Globals {
    projected_view: mat4x4<f32>,
    view: mat4x4<f32>,
    canvas: vec4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;

struct InstanceInput {
    @builtin(vertex_index) vertex_index: u32,
    @location(0) position_a: vec3<f32>,
    @location(1) position_b: vec3<f32>,
    @location(2) width: f32,
    @location(3) color: vec4<f32>,
};

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) color: vec4<f32>,
};

// Moves a behind the eye (w < 0) along the segment to where clip z is 0, which
// is the near plane of the game's projection.
fn clip_near_plane(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
    if (a.w < 0.0) {
        let t = -a.z / (-a.z + b.z);
        return a + (b - a) * t;
    }
    return a;
}

@vertex
fn vs_main(instance: InstanceInput) -> VertexOutput {
    // Two triangles over x in [0, 1] (a to b), y in [-0.5, 0.5] (across the band).
    var corners = array<vec2<f32>, 6>(
        vec2<f32>(0.0, -0.5), vec2<f32>(0.0, 0.5), vec2<f32>(1.0, 0.5),
        vec2<f32>(0.0, -0.5), vec2<f32>(1.0, 0.5), vec2<f32>(1.0, -0.5));
    let corner = corners[instance.vertex_index];

    var clip_a = globals.projected_view * vec4<f32>(instance.position_a, 1.0);
    var clip_b = globals.projected_view * vec4<f32>(instance.position_b, 1.0);
    // The second call sees the already clipped a: with both ends behind the eye
    // the segment collapses to one point and draws nothing.
    clip_a = clip_near_plane(clip_a, clip_b);
    clip_b = clip_near_plane(clip_b, clip_a);

    // Pixels, origin at the bottom-left corner, y up.
    let canvas = globals.canvas.xy;
    let screen_a = canvas * (0.5 * clip_a.xy / clip_a.w + 0.5);
    let screen_b = canvas * (0.5 * clip_b.xy / clip_b.w + 0.5);

    let x_basis = normalize(screen_b - screen_a);
    let y_basis = vec2<f32>(-x_basis.y, x_basis.x);
    let offset = instance.width * (corner.x * x_basis + corner.y * y_basis);
    let pt_a = screen_a + offset;
    let pt_b = screen_b + offset;
    let pt = mix(pt_a, pt_b, corner.x);
    var clip = mix(clip_a, clip_b, vec4<f32>(corner.x));
    // Pull the line towards the eye so it wins against the faces it lies on.
    // In clip units, not divided by w.
    clip.z = clip.z - 0.0003;

    var out: VertexOutput;
    out.clip_position = vec4<f32>(clip.w * (2.0 * pt / canvas - 1.0), clip.z, clip.w);
    out.color = instance.color;
    return out;
}

@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    return frag.color;
}
)wgsl";

}  // namespace vellmora
