// screen_saver_test: the Orbivane screen saver's parts and its runtime
// library: the command line, the 3D math (against known values and, where
// the system has one, another d3dx9_25.dll), and the scene.  The program
// itself is tested by tests/e2e/screen_saver_program.cpp.
#include <windows.h>

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <utility>

#include "payloads/runtime/d3dx_math.h"
#include "payloads/screensaver/saver_command_line.h"
#include "payloads/screensaver/vane_scene.h"

namespace {

// ---- Command line ----------------------------------------------------------------

struct LineCase {
  const char* line;
  SaverMode mode;
  // The expected window handle as a number: the decimal value after the switch, or 0 when the line
  // gives none or is refused.
  uintptr_t window;
};

// GoogleTest finds this by its name and parameter type when it prints a failing case; the quotes
// make empty and blank lines visible.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "'" << c.line << "'";
}

class SaverCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SaverCommandLine, Parses) {
  SaverCommand c = SaverParseCommandLine(GetParam().line);
  EXPECT_EQ(GetParam().mode, c.mode) << "'" << GetParam().line << "'";
  EXPECT_EQ(GetParam().window, c.window) << "'" << GetParam().line << "'";
}

// 4294967295 is 2^32 - 1, the largest handle a 32-bit value holds, so the next number must be
// refused rather than wrap to 0. A preview without a handle is unknown, while settings accept a
// missing one. "/scary" shows that the text after a switch letter counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, SaverCommandLine,
    ::testing::Values(
        LineCase{"", SaverModeSettings, 0}, LineCase{"   ", SaverModeSettings, 0},
        LineCase{"/s", SaverModeRun, 0}, LineCase{"/S", SaverModeRun, 0},
        LineCase{"-s", SaverModeRun, 0}, LineCase{"  /s  ", SaverModeRun, 0},
        LineCase{"/p 1234", SaverModePreview, 1234},
        LineCase{"/P:987654", SaverModePreview, 987654}, LineCase{"-p   42 ", SaverModePreview, 42},
        LineCase{"/p", SaverModeUnknown, 0},
        LineCase{"/p 4294967295", SaverModePreview, 4294967295u},
        LineCase{"/p 4294967296", SaverModeUnknown, 0}, LineCase{"/p 12x", SaverModeUnknown, 0},
        LineCase{"/c", SaverModeSettings, 0}, LineCase{"/C:5678", SaverModeSettings, 5678},
        LineCase{"/c 77", SaverModeSettings, 77}, LineCase{"/a 12", SaverModePassword, 12},
        LineCase{"/x", SaverModeUnknown, 0}, LineCase{"/scary", SaverModeUnknown, 0},
        LineCase{"s", SaverModeUnknown, 0}, LineCase{"/", SaverModeUnknown, 0}));

TEST(SaverCommandLineNull, NullIsSettings) {
  EXPECT_EQ(SaverModeSettings, SaverParseCommandLine(nullptr).mode);
}

// ---- The math ----------------------------------------------------------------------

constexpr float kPi = 3.14159265f;

// D3DXVec3TransformCoord treats v as a row vector with w = 1 and divides the result by w, so this
// helper works for projections as well as for rotations and moves.
D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float tolerance = 1e-5f) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
}

TEST(D3dxMath, RotationsTurnAxesTheLeftHandedWay) {
  D3DXMATRIX m;
  D3DXMatrixRotationY(&m, kPi / 2);
  // Vectors are rows here, so a positive quarter turn about Y takes +X to -Z and +Z to +X; a
  // transposed matrix would flip both signs.
  ExpectNear({0, 0, -1}, Transform({1, 0, 0}, m));
  ExpectNear({1, 0, 0}, Transform({0, 0, 1}, m));
  D3DXMatrixRotationX(&m, kPi / 2);
  ExpectNear({0, 0, 1}, Transform({0, 1, 0}, m));
  D3DXMatrixRotationZ(&m, kPi / 2);
  ExpectNear({0, 1, 0}, Transform({1, 0, 0}, m));
}

TEST(D3dxMath, TranslationScalingAndProductsApplyLeftToRight) {
  D3DXMATRIX scale, move, both;
  D3DXMatrixScaling(&scale, 2, 3, 4);
  D3DXMatrixTranslation(&move, 10, 20, 30);
  ASSERT_EQ(&both, D3DXMatrixMultiply(&both, &scale, &move));
  // Scaling comes first: 1 * 2 + 10 = 12, 1 * 3 + 20 = 23, 1 * 4 + 30 = 34. With the operands
  // swapped, x would be (1 + 10) * 2 = 22.
  ExpectNear({12, 23, 34}, Transform({1, 1, 1}, both));
  // Directions ignore the translation.
  D3DXVECTOR3 n;
  D3DXVECTOR3 axis = {1, 1, 1};
  D3DXVec3TransformNormal(&n, &axis, &both);
  ExpectNear({2, 3, 4}, n);
  // The output may be an operand.
  D3DXMATRIX a = scale;
  // Starting from a equal to scale, the in-place product must equal both; a multiply that wrote
  // elements before it had read the whole row would fail here.
  D3DXMatrixMultiply(&a, &a, &move);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(both.m[i][j], a.m[i][j]);
  }
}

TEST(D3dxMath, ProjectionMapsTheNearAndFarPlanes) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, kPi / 2, 2.0f, 1.0f, 100.0f);
  // With near 1 and far 100, depth is 100/99 * (z - 1) / z, which gives 0 at z = 1 and 1 at z =
  // 100.
  EXPECT_NEAR(0.0f, Transform({0, 0, 1}, p).z, 1e-5f);
  EXPECT_NEAR(1.0f, Transform({0, 0, 100}, p).z, 1e-5f);
  // 90 degrees vertically: the top edge at distance 1 is y = 1.
  EXPECT_NEAR(1.0f, Transform({0, 1, 1}, p).y, 1e-5f);
  EXPECT_NEAR(1.0f, Transform({2, 0, 1}, p).x, 1e-5f);
}

TEST(D3dxMath, ViewLooksDownTheZAxisAndNormalizeKeepsZero) {
  D3DXMATRIX v;
  D3DXVECTOR3 eye = {0, 0, -5}, at = {0, 0, 0}, up = {0, 1, 0};
  D3DXMatrixLookAtLH(&v, &eye, &at, &up);
  ExpectNear({0, 0, 5}, Transform({0, 0, 0}, v));
  ExpectNear({1, 2, 5}, Transform({1, 2, 0}, v));
  D3DXVECTOR3 zero = {0, 0, 0}, out;
  // Dividing by the zero length would give NaN, so a zero vector has to come out as zero.
  D3DXVec3Normalize(&out, &zero);
  ExpectNear({0, 0, 0}, out);
  D3DXVECTOR3 v3 = {3, 0, 4};
  D3DXVec3Normalize(&out, &v3);
  ExpectNear({0.6f, 0, 0.8f}, out);
}

// A function of a loaded library; void (*)() is the cast GCC accepts
// between unrelated function types.
template <typename F>
F Proc(HMODULE module, const char* name) {
  // The result is null when the library does not export the name; the caller has to check before
  // calling through it.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The same functions of another library of that name (Wine's, or
// Microsoft's on Windows), when the system has one: the screen saver must work
// the same with it.
TEST(D3dxMath, AgreesWithTheSystemsLibraryOfThatName) {
  HMODULE other = LoadLibraryA("d3dx9_25.dll");
  if (other == nullptr) GTEST_SKIP() << "no d3dx9_25.dll on this system";
  char path[MAX_PATH];
  // The loader's search order picks the library, so its path is kept for the message if an export
  // is absent.
  GetModuleFileNameA(other, path, sizeof(path));
  using Multiply = D3DXMATRIX*(__stdcall*)(D3DXMATRIX*, const D3DXMATRIX*, const D3DXMATRIX*);
  using Rotation = D3DXMATRIX*(__stdcall*)(D3DXMATRIX*, float);
  using LookAt = D3DXMATRIX*(__stdcall*)(D3DXMATRIX*, const D3DXVECTOR3*, const D3DXVECTOR3*,
                                         const D3DXVECTOR3*);
  using Perspective = D3DXMATRIX*(__stdcall*)(D3DXMATRIX*, float, float, float, float);
  using Coord = D3DXVECTOR3*(__stdcall*)(D3DXVECTOR3*, const D3DXVECTOR3*, const D3DXMATRIX*);
  auto multiply = Proc<Multiply>(other, "D3DXMatrixMultiply");
  auto rotationY = Proc<Rotation>(other, "D3DXMatrixRotationY");
  auto rotationX = Proc<Rotation>(other, "D3DXMatrixRotationX");
  auto lookAt = Proc<LookAt>(other, "D3DXMatrixLookAtLH");
  auto perspective = Proc<Perspective>(other, "D3DXMatrixPerspectiveFovLH");
  auto coord = Proc<Coord>(other, "D3DXVec3TransformCoord");
  ASSERT_TRUE(multiply && rotationY && rotationX && lookAt && perspective && coord) << path;

  // A fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
  // random() yields -4 to 4 in steps of 0.004.
  srand(7);
  auto random = [] { return static_cast<float>(rand() % 2001 - 1000) / 250.0f; };
  for (int round = 0; round < 50; ++round) {
    float a = random(), b = random();
    // The eye's z lies in -13 to -5 and the target's in -4 to 4, so they are at least 1 apart in
    // z. The view direction is therefore never zero and never parallel to up, two cases in which
    // look-at has no defined axes.
    D3DXVECTOR3 eye = {random(), random(), random() - 9}, at = {random(), random(), random()};
    D3DXVECTOR3 up = {0, 1, 0}, point = {random(), random(), random()};
    D3DXMATRIX ours[4], theirs[4];
    D3DXMatrixRotationY(&ours[0], a);
    rotationY(&theirs[0], a);
    D3DXMatrixRotationX(&ours[1], b);
    rotationX(&theirs[1], b);
    D3DXMatrixLookAtLH(&ours[2], &eye, &at, &up);
    lookAt(&theirs[2], &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&ours[3], 0.5f + fabsf(a) / 8, 1.3f, 0.5f, 50.0f);
    perspective(&theirs[3], 0.5f + fabsf(a) / 8, 1.3f, 0.5f, 50.0f);
    D3DXMATRIX ourAll = ours[0], theirAll = theirs[0];
    for (int k = 1; k < 4; ++k) {
      D3DXMatrixMultiply(&ourAll, &ourAll, &ours[k]);
      multiply(&theirAll, &theirAll, &theirs[k]);
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        // The allowance is 0.001 near zero and grows with the element: for an element of 99 it is
        // 0.1.
        EXPECT_NEAR(theirAll.m[i][j], ourAll.m[i][j], 1e-3f * (1 + fabsf(theirAll.m[i][j])))
            << round << " " << i << "," << j;
      }
    }
    D3DXVECTOR3 o, t;
    D3DXVec3TransformCoord(&o, &point, &ourAll);
    coord(&t, &point, &theirAll);
    ExpectNear(t, o, 1e-3f * (1 + fabsf(t.x) + fabsf(t.y) + fabsf(t.z)));
  }
  FreeLibrary(other);
}

// ---- The scene ---------------------------------------------------------------------

TEST(VaneScene, EveryFaceIsThereSortedFarToNearAndOnScreen) {
  SceneFrame frame;
  for (float t : {0.0f, 1.5f, 7.25f, 60.0f, 3600.0f}) {
    for (auto [w, h] : {std::pair{1024, 768}, std::pair{152, 112}, std::pair{1, 1}}) {
      VaneSceneCompute(t, w, h, &frame);
      ASSERT_EQ(kSceneFaces, frame.faceCount);
      for (int i = 0; i < frame.faceCount; ++i) {
        const SceneFace& f = frame.faces[i];
        EXPECT_TRUE(f.cornerCount == 3 || f.cornerCount == 4);
        EXPECT_GT(f.depth, 0.0f);
        EXPECT_LT(f.depth, 1.0f);
        if (i > 0) {
          // Farther faces come first, so drawing them in order lets nearer ones cover them; equal
          // depths may stand in either order.
          EXPECT_GE(frame.faces[i - 1].depth, f.depth) << "t=" << t << " face " << i;
        }
        for (int k = 0; k < f.cornerCount; ++k) {
          // A corner may lie up to half the area's size outside it. For 1024 wide that is -512 to
          // 1536; for 1 wide the integer halves are 0, which leaves 0 to 1.
          EXPECT_GE(f.corners[k].x, -w / 2) << t;
          EXPECT_LE(f.corners[k].x, w + w / 2) << t;
          EXPECT_GE(f.corners[k].y, -h / 2) << t;
          EXPECT_LE(f.corners[k].y, h + h / 2) << t;
        }
      }
    }
  }
}

TEST(VaneScene, VanesMoveAlongTheOrbit) {
  SceneFrame a, b;
  VaneSceneCompute(0.0f, 800, 600, &a);
  VaneSceneCompute(1.0f, 800, 600, &b);
  int moved = 0;
  for (int i = 0; i < kSceneFaces; ++i) {
    // The faces are in depth order, so index i is a place in the drawing order and may hold
    // another face a second later.
    if (a.faces[i].corners[0].x != b.faces[i].corners[0].x) ++moved;
  }
  EXPECT_GT(moved, kSceneFaces / 2);
  // The ring of dots circles the hub, around the middle of the area.
  long sumX = 0;
  for (int k = 0; k < kRingPoints; ++k) sumX += a.ring[k].x;
  EXPECT_NEAR(400, sumX / kRingPoints, 80);
}

}  // namespace
