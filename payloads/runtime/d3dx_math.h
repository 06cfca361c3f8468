// d3dx_math.h: the 3D-math functions of the Direct3D 9 extension runtime
// library (d3dx9_25.dll) that the Orbivane screen saver uses.
//
// The records and functions keep the library's documented names, layouts and
// calling convention (__stdcall, results returned through the first
// argument, which is also the return value), so the screen saver runs the
// same with this library or with any other library of that name that
// provides them.  Matrices are row-major and act on row vectors (v * M), as
// in Direct3D.  Plain C: the header serves the library and its callers.
#ifndef ORBIVANE_PAYLOADS_RUNTIME_D3DX_MATH_H_
#define ORBIVANE_PAYLOADS_RUNTIME_D3DX_MATH_H_

#ifdef __cplusplus
extern "C" {
#endif

#ifndef D3DX_API
#define D3DX_API __stdcall
#endif

typedef struct D3DXVECTOR3 {
  float x, y, z;
} D3DXVECTOR3;

typedef struct D3DXMATRIX {
  float m[4][4];
} D3DXMATRIX;

// pOut = pM1 * pM2.  pOut may be either operand.
D3DXMATRIX* D3DX_API D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                        const D3DXMATRIX* pM2);

// Rotations by `angle` radians about one axis, clockwise when looking along
// the axis towards the origin (left-handed).
D3DXMATRIX* D3DX_API D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* D3DX_API D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* D3DX_API D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle);

D3DXMATRIX* D3DX_API D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z);
D3DXMATRIX* D3DX_API D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz);

// Left-handed view matrix: the eye at pEye looking at pAt, pUp roughly up.
D3DXMATRIX* D3DX_API D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                        const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);

// Left-handed perspective projection: vertical field of view `fovy`
// (radians), width / height `aspect`, near and far planes zn < zf; depth
// maps to 0 at zn and 1 at zf.
D3DXMATRIX* D3DX_API D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect,
                                                float zn, float zf);

// (x, y, z, 1) * M, divided by the resulting w (left unscaled when w is 0).
D3DXVECTOR3* D3DX_API D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                             const D3DXMATRIX* pM);

// (x, y, z, 0) * M: a direction, unaffected by translation.
D3DXVECTOR3* D3DX_API D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV,
                                              const D3DXMATRIX* pM);

// The vector scaled to length 1; the zero vector stays zero.
D3DXVECTOR3* D3DX_API D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);

#ifdef __cplusplus
}
#endif

#endif  // ORBIVANE_PAYLOADS_RUNTIME_D3DX_MATH_H_
