// vane_scene.h: the screen saver's picture: a spinning hub with vanes that
// orbit it on a tilted ring, seen in perspective.
//
// The scene is computed through the runtime library's matrix and vector
// functions (d3dx9_25.dll) and comes out as flat-shaded polygons in window
// pixels, already sorted far to near so that painting them in order hides
// what lies behind.  No drawing happens here.
#ifndef ORBIVANE_PAYLOADS_SCREENSAVER_VANE_SCENE_H_
#define ORBIVANE_PAYLOADS_SCREENSAVER_VANE_SCENE_H_

#include <stdint.h>

constexpr int kVaneCount = 6;
constexpr int kHubFaces = 8;
constexpr int kSceneFaces = kHubFaces + kVaneCount * 2;
constexpr int kRingPoints = 72;

struct ScenePoint {
  int32_t x, y;
};

struct SceneFace {
  ScenePoint corners[4];
  int32_t cornerCount;  // 3 or 4
  uint32_t colour;      // 0x00BBGGRR
  float depth;          // projected depth of the centre, 0 near .. 1 far
};

struct SceneFrame {
  SceneFace faces[kSceneFaces];  // far to near
  int32_t faceCount;
  ScenePoint ring[kRingPoints];  // dots along the vanes' orbit
  uint32_t ringColour[kRingPoints];
};

// Computes the picture at `seconds` into the animation for a drawing area of
// width x height pixels (each at least 1; smaller values are taken as 1).
void VaneSceneCompute(float seconds, int32_t width, int32_t height, SceneFrame* frame);

#endif  // ORBIVANE_PAYLOADS_SCREENSAVER_VANE_SCENE_H_
