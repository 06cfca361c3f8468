// d3dx_math.cpp: the matrix and vector functions of our d3dx9_25.dll.
//
// Pure arithmetic on the caller's records; no state, no allocation, no
// operating-system call beyond the C runtime's float functions.  Every
// function reads all of its inputs before writing its output, so an output
// may alias an input.
#include "payloads/runtime/d3dx_math.h"

#include <math.h>

namespace {

// Writes all sixteen cells, so callers may pass an uninitialised matrix and then set just the
// cells that differ.
void Identity(D3DXMATRIX* out) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out->m[i][j] = i == j ? 1.0f : 0.0f;
  }
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The order of the operands sets the sign: (1,0,0) with (0,1,0) gives (0,0,1), and swapped it
// gives (0,0,-1).
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return D3DXVECTOR3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  float length = sqrtf(Dot(v, v));
  // A zero vector stays zero instead of becoming NaN through 0/0.
  if (length == 0.0f) return D3DXVECTOR3{0.0f, 0.0f, 0.0f};
  return D3DXVECTOR3{v.x / length, v.y / length, v.z / length};
}

}  // namespace

extern "C" {

D3DXMATRIX* D3DX_API D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                        const D3DXMATRIX* pM2) {
  // Built in a local because pOut may be pM1 or pM2, whose cells are still needed for later rows.
  D3DXMATRIX product;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      product.m[i][j] = pM1->m[i][0] * pM2->m[0][j] + pM1->m[i][1] * pM2->m[1][j] +
                        pM1->m[i][2] * pM2->m[2][j] + pM1->m[i][3] * pM2->m[3][j];
    }
  }
  *pOut = product;
  return pOut;
}

// Vectors are rows multiplied from the left, so a quarter turn takes (0,1,0) to (0,0,1).
D3DXMATRIX* D3DX_API D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle) {
  float s = sinf(angle), c = cosf(angle);
  Identity(pOut);
  pOut->m[1][1] = c;
  pOut->m[1][2] = s;
  pOut->m[2][1] = -s;
  pOut->m[2][2] = c;
  return pOut;
}

// The minus sign sits above the diagonal here, unlike in the X and Z rotations: a quarter turn
// takes (0,0,1) to (1,0,0).
D3DXMATRIX* D3DX_API D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle) {
  float s = sinf(angle), c = cosf(angle);
  Identity(pOut);
  pOut->m[0][0] = c;
  pOut->m[0][2] = -s;
  pOut->m[2][0] = s;
  pOut->m[2][2] = c;
  return pOut;
}

D3DXMATRIX* D3DX_API D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle) {
  float s = sinf(angle), c = cosf(angle);
  Identity(pOut);
  pOut->m[0][0] = c;
  pOut->m[0][1] = s;
  pOut->m[1][0] = -s;
  pOut->m[1][1] = c;
  return pOut;
}

// The offsets go in the last row, which D3DXVec3TransformCoord adds and D3DXVec3TransformNormal
// leaves out.
D3DXMATRIX* D3DX_API D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
  Identity(pOut);
  pOut->m[3][0] = x;
  pOut->m[3][1] = y;
  pOut->m[3][2] = z;
  return pOut;
}

D3DXMATRIX* D3DX_API D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
  Identity(pOut);
  pOut->m[0][0] = sx;
  pOut->m[1][1] = sy;
  pOut->m[2][2] = sz;
  return pOut;
}

D3DXMATRIX* D3DX_API D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                        const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp) {
  // Copied because the last row is computed from it after pOut has been written.
  const D3DXVECTOR3 eye = *pEye;
  D3DXVECTOR3 zAxis = Normalized(D3DXVECTOR3{pAt->x - eye.x, pAt->y - eye.y, pAt->z - eye.z});
  // When pUp is parallel to the view direction the cross product is zero, so xAxis and yAxis both
  // become zero and the matrix flattens x and y.
  D3DXVECTOR3 xAxis = Normalized(Cross(*pUp, zAxis));
  // Needs no normalizing: zAxis and xAxis are perpendicular and of unit length, unless one is
  // zero.
  D3DXVECTOR3 yAxis = Cross(zAxis, xAxis);
  Identity(pOut);
  // The axes go in columns, so each output coordinate is a dot product with one axis.
  pOut->m[0][0] = xAxis.x;
  pOut->m[1][0] = xAxis.y;
  pOut->m[2][0] = xAxis.z;
  pOut->m[0][1] = yAxis.x;
  pOut->m[1][1] = yAxis.y;
  pOut->m[2][1] = yAxis.z;
  pOut->m[0][2] = zAxis.x;
  pOut->m[1][2] = zAxis.y;
  pOut->m[2][2] = zAxis.z;
  // Moves the eye to the origin: for an eye at (0,0,-5) looking at (0,0,0), m[3][2] is 5 and the
  // target lands at depth 5.
  pOut->m[3][0] = -Dot(xAxis, eye);
  pOut->m[3][1] = -Dot(yAxis, eye);
  pOut->m[3][2] = -Dot(zAxis, eye);
  return pOut;
}

D3DXMATRIX* D3DX_API D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect,
                                                float zn, float zf) {
  // fovy is the full vertical angle in radians; a right angle gives a yScale of 1.
  float yScale = 1.0f / tanf(fovy / 2.0f);
  Identity(pOut);
  pOut->m[0][0] = yScale / aspect;
  pOut->m[1][1] = yScale;
  // With m[3][2] this maps depth zn to 0 and zf to 1 after the divide by w. For zn 1 and zf 101
  // the cells are 1.01 and -1.01, so z = 101 gives 101 / 101. Equal planes would divide by zero.
  pOut->m[2][2] = zf / (zf - zn);
  // Copies the view depth into w, which makes the later divide shrink distant points.
  pOut->m[2][3] = 1.0f;
  pOut->m[3][2] = zn * zf / (zn - zf);
  pOut->m[3][3] = 0.0f;
  return pOut;
}

D3DXVECTOR3* D3DX_API D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                             const D3DXMATRIX* pM) {
  const D3DXVECTOR3 v = *pV;
  const float(*m)[4] = pM->m;
  float x = v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0];
  float y = v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1];
  float z = v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2];
  float w = v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + m[3][3];
  // A w of zero leaves the coordinates undivided.
  if (w != 0.0f) {
    x /= w;
    y /= w;
    z /= w;
  }
  *pOut = D3DXVECTOR3{x, y, z};
  return pOut;
}

// Uses the upper 3x3 cells alone, so translation has no effect; scaling in the matrix does change
// the result's length.
D3DXVECTOR3* D3DX_API D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                              const D3DXMATRIX* pM) {
  const D3DXVECTOR3 v = *pV;
  const float(*m)[4] = pM->m;
  *pOut = D3DXVECTOR3{v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                      v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                      v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
  return pOut;
}

D3DXVECTOR3* D3DX_API D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
  *pOut = Normalized(*pV);
  return pOut;
}

}  // extern "C"
