// vane_scene.cpp: geometry, lighting and projection of the screen saver's
// picture.
//
// Every transform goes through the runtime library (world, view and
// projection matrices, point and normal transforms), which is what makes
// d3dx9_25.dll a real dependency of the screen saver.  Touches only the
// caller's frame record.
#include "payloads/screensaver/vane_scene.h"

#include <math.h>

#include "payloads/runtime/d3dx_math.h"

namespace {

constexpr float kPi = 3.14159265f;

// Base colours of the vanes, 0x00BBGGRR.
constexpr uint32_t kVaneColours[kVaneCount] = {0x00FFB040, 0x0040D0FF, 0x0060FF80,
                                               0x00FF60C0, 0x004080FF, 0x00F0F0F0};
constexpr uint32_t kHubColour = 0x0030B0FF;

struct Projector {
  D3DXMATRIX viewProjection;
  float width, height;
};

ScenePoint Project(const Projector& p, const D3DXVECTOR3& world, float* depth) {
  D3DXVECTOR3 clip;
  D3DXVec3TransformCoord(&clip, &world, &p.viewProjection);
  if (depth != nullptr) *depth = clip.z;
  // Clamp so that a point very near the camera cannot overflow the GDI
  // coordinate range.
  float x = (clip.x + 1.0f) * 0.5f * p.width;
  float y = (1.0f - clip.y) * 0.5f * p.height;
  if (x < -30000.0f) x = -30000.0f;
  if (x > 30000.0f) x = 30000.0f;
  if (y < -30000.0f) y = -30000.0f;
  if (y > 30000.0f) y = 30000.0f;
  return ScenePoint{static_cast<int32_t>(lroundf(x)), static_cast<int32_t>(lroundf(y))};
}

uint32_t Shade(uint32_t colour, const D3DXVECTOR3& normal) {
  D3DXVECTOR3 light = {-0.45f, 0.8f, -0.55f};
  D3DXVec3Normalize(&light, &light);
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &normal);
  float lit = fabsf(n.x * light.x + n.y * light.y + n.z * light.z);
  float intensity = 0.22f + 0.78f * lit;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    float channel = static_cast<float>((colour >> shift) & 0xFF) * intensity;
    out |= static_cast<uint32_t>(channel > 255.0f ? 255.0f : channel) << shift;
  }
  return out;
}

// Adds one flat polygon given in its own coordinates, placed by `world`.
void AddFace(SceneFrame* frame, const Projector& p, const D3DXMATRIX& world,
             const D3DXVECTOR3* corners, int count, const D3DXVECTOR3& normal, uint32_t colour) {
  if (frame->faceCount >= kSceneFaces) return;
  SceneFace& face = frame->faces[frame->faceCount];
  D3DXVECTOR3 centre = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) {
    D3DXVECTOR3 placed;
    D3DXVec3TransformCoord(&placed, &corners[i], &world);
    face.corners[i] = Project(p, placed, nullptr);
    centre.x += placed.x / static_cast<float>(count);
    centre.y += placed.y / static_cast<float>(count);
    centre.z += placed.z / static_cast<float>(count);
  }
  Project(p, centre, &face.depth);
  D3DXVECTOR3 worldNormal;
  D3DXVec3TransformNormal(&worldNormal, &normal, &world);
  face.colour = Shade(colour, worldNormal);
  face.cornerCount = count;
  ++frame->faceCount;
}

void SortFarToNear(SceneFrame* frame) {
  // Insertion sort: twenty faces, nearly sorted from one frame to the next.
  for (int i = 1; i < frame->faceCount; ++i) {
    SceneFace moving = frame->faces[i];
    int j = i - 1;
    while (j >= 0 && frame->faces[j].depth < moving.depth) {
      frame->faces[j + 1] = frame->faces[j];
      --j;
    }
    frame->faces[j + 1] = moving;
  }
}

}  // namespace

void VaneSceneCompute(float seconds, int32_t width, int32_t height, SceneFrame* frame) {
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  frame->faceCount = 0;

  Projector p;
  p.width = static_cast<float>(width);
  p.height = static_cast<float>(height);
  D3DXVECTOR3 eye = {0.0f, 4.2f, -8.5f}, at = {0.0f, 0.0f, 0.0f}, up = {0.0f, 1.0f, 0.0f};
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, kPi / 4.0f, p.width / p.height, 0.5f, 50.0f);
  D3DXMatrixMultiply(&p.viewProjection, &view, &projection);

  // The orbit's plane: tilted, and slowly precessing about the vertical.
  D3DXMATRIX tiltX, tiltZ, precession, plane;
  D3DXMatrixRotationX(&tiltX, 0.2f);
  D3DXMatrixRotationZ(&tiltZ, 0.32f);
  D3DXMatrixRotationY(&precession, seconds * 0.11f);
  D3DXMatrixMultiply(&plane, &tiltX, &tiltZ);
  D3DXMatrixMultiply(&plane, &plane, &precession);

  // Hub: an octahedron tumbling about two axes.
  {
    D3DXMATRIX spinY, spinZ, hub, scale;
    D3DXMatrixRotationY(&spinY, seconds * 0.9f);
    D3DXMatrixRotationZ(&spinZ, seconds * 0.37f);
    D3DXMatrixScaling(&scale, 0.9f, 1.1f, 0.9f);
    D3DXMatrixMultiply(&hub, &scale, &spinY);
    D3DXMatrixMultiply(&hub, &hub, &spinZ);
    const D3DXVECTOR3 tips[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (int face = 0; face < kHubFaces; ++face) {
      const D3DXVECTOR3& a = tips[(face & 1) ? 1 : 0];
      const D3DXVECTOR3& b = tips[(face & 2) ? 3 : 2];
      const D3DXVECTOR3& c = tips[(face & 4) ? 5 : 4];
      D3DXVECTOR3 corners[3] = {a, b, c};
      D3DXVECTOR3 normal = {a.x + b.x + c.x, a.y + b.y + c.y, a.z + b.z + c.z};
      AddFace(frame, p, hub, corners, 3, normal, kHubColour);
    }
  }

  // Vanes: two crossed blades each, spinning about the radius while they
  // travel round the orbit.
  for (int i = 0; i < kVaneCount; ++i) {
    float phase = static_cast<float>(i) * 2.0f * kPi / kVaneCount;
    D3DXMATRIX spin, out, around, world;
    D3DXMatrixRotationX(&spin, seconds * 1.7f + phase);
    D3DXMatrixTranslation(&out, 3.1f, 0.0f, 0.0f);
    D3DXMatrixRotationY(&around, seconds * 0.55f + phase);
    D3DXMatrixMultiply(&world, &spin, &out);
    D3DXMatrixMultiply(&world, &world, &around);
    D3DXMatrixMultiply(&world, &world, &plane);
    const D3DXVECTOR3 blade[4] = {
        {-0.6f, -0.18f, 0}, {0.6f, -0.18f, 0}, {0.6f, 0.18f, 0}, {-0.6f, 0.18f, 0}};
    const D3DXVECTOR3 cross[4] = {
        {-0.4f, 0, -0.4f}, {0.4f, 0, -0.4f}, {0.4f, 0, 0.4f}, {-0.4f, 0, 0.4f}};
    AddFace(frame, p, world, blade, 4, D3DXVECTOR3{0, 0, 1}, kVaneColours[i]);
    AddFace(frame, p, world, cross, 4, D3DXVECTOR3{0, 1, 0}, kVaneColours[i]);
  }
  SortFarToNear(frame);

  // The orbit itself as a ring of dots, dimmer far away.
  for (int k = 0; k < kRingPoints; ++k) {
    float angle = static_cast<float>(k) * 2.0f * kPi / kRingPoints;
    D3DXVECTOR3 local = {3.1f * cosf(angle), 0.0f, 3.1f * sinf(angle)};
    D3DXVECTOR3 world;
    D3DXVec3TransformCoord(&world, &local, &plane);
    float depth = 0.0f;
    frame->ring[k] = Project(p, world, &depth);
    float near = (world.z + 4.0f) / 8.0f;  // 0 front .. 1 back of the ring
    if (near < 0.0f) near = 0.0f;
    if (near > 1.0f) near = 1.0f;
    uint32_t level = static_cast<uint32_t>(230.0f - 150.0f * near);
    frame->ringColour[k] = (level << 16) | ((level * 3 / 4) << 8) | (level / 3);
  }
}
