#include "highlight/gl/MatrixUtil.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "highlight/gl/VectorUtil.h"

namespace {

constexpr float kIdentity4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kIdentity3x3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct SinCos {
  float s;
  float c;
};

// Both from one single-precision call, so that an angle's sine and cosine are always a consistent
// pair however the angle was converted.
SinCos sinCosOf(float rad) {
  SinCos result{};
  ::sincosf(rad, &result.s, &result.c);
  return result;
}

// The axis Apply operations convert with a double constant and the axis-angle ones with pi / 180;
// both narrow the radians to a float before the sine and cosine. The two can differ in the last bit;
// each family keeps its own so that its results stay bit for bit what they have always been.
SinCos sinCosOfAxisApplyDegrees(float deg) {
  return sinCosOf(static_cast<float>(static_cast<double>(deg) * 0.017453292519943295));
}

SinCos sinCosOfAxisAngleDegrees(float deg) {
  return sinCosOf(static_cast<float>(static_cast<double>(deg) * (std::numbers::pi / 180.0)));
}

// The 3x3 rotation block of an axis-angle rotation, column-major, about the normalised axis.
void loadAxisAngleRotation3x3(float* rot, float deg, float xAxis, float yAxis, float zAxis) {
  const float rawAxis[3] = {xAxis, yAxis, zAxis};
  float axis[3];
  vec3Normalize(axis, rawAxis);
  const float x = axis[0];
  const float y = axis[1];
  const float z = axis[2];
  const SinCos sc = sinCosOfAxisAngleDegrees(deg);
  const float t = 1.0f - sc.c;

  rot[0] = t * x * x + sc.c;
  rot[1] = t * x * y + sc.s * z;
  rot[2] = t * x * z - sc.s * y;

  rot[3] = t * x * y - sc.s * z;
  rot[4] = t * y * y + sc.c;
  rot[5] = t * y * z + sc.s * x;

  rot[6] = t * x * z + sc.s * y;
  rot[7] = t * y * z - sc.s * x;
  rot[8] = t * z * z + sc.c;
}

// Column `a` <- c.a + s.b and column `b` <- c.b - s.a, over all four rows: the right-hand product with
// a plane rotation whose (b, a) entry is s.
void rotateColumns(float* mtx, int a, int b, SinCos sc) {
  for (int r = 0; r < 4; ++r) {
    const float va = mtx[4 * a + r];
    const float vb = mtx[4 * b + r];
    mtx[4 * a + r] = sc.c * va + sc.s * vb;
    mtx[4 * b + r] = sc.c * vb - sc.s * va;
  }
}

// Row `a` <- c.a - s.b and row `b` <- s.a + c.b, over all four columns: the left-hand product with the
// same plane rotation.
void rotateRows(float* mtx, int a, int b, SinCos sc) {
  for (int col = 0; col < 4; ++col) {
    const float va = mtx[4 * col + a];
    const float vb = mtx[4 * col + b];
    mtx[4 * col + a] = sc.c * va - sc.s * vb;
    mtx[4 * col + b] = sc.s * va + sc.c * vb;
  }
}

// The identity with the plane rotation in rows and columns a and b.
void loadPlaneRotation(float* mtx, int a, int b, float rad) {
  const SinCos sc = sinCosOf(rad);
  mtxLoadIdentity(mtx);
  mtx[4 * a + a] = sc.c;
  mtx[4 * a + b] = sc.s;
  mtx[4 * b + a] = -sc.s;
  mtx[4 * b + b] = sc.c;
}

void swapRows(float* mtx, int a, int b) {
  for (int col = 0; col < 4; ++col) std::swap(mtx[4 * col + a], mtx[4 * col + b]);
}

}  // namespace

void mtxLoadIdentity(float* mtx) { std::memcpy(mtx, kIdentity4x4, sizeof kIdentity4x4); }

void mtxLoadPerspective(float* mtx, float fov, float aspect, float nearZ, float farZ) {
  const float halfAngle = fov * 0.017453292f * 0.5f;
  const float k = 1.0f / std::tan(halfAngle);
  std::memset(mtx, 0, 16 * sizeof(float));
  mtx[0] = k / aspect;
  mtx[5] = k;
  mtx[10] = (nearZ + farZ) / (nearZ - farZ);
  mtx[11] = -1.0f;
  mtx[14] = 2.0f * farZ * nearZ / (nearZ - farZ);
}

void mtxLoadOrthographic(float* mtx, float left, float right, float bottom, float top, float nearZ,
                         float farZ) {
  std::memset(mtx, 0, 16 * sizeof(float));
  mtx[0] = 2.0f / (right - left);
  mtx[5] = 2.0f / (top - bottom);
  mtx[10] = -2.0f / (farZ - nearZ);
  mtx[12] = -(left + right) / (right - left);
  mtx[13] = -(bottom + top) / (top - bottom);
  mtx[14] = -(nearZ + farZ) / (farZ - nearZ);
  mtx[15] = 1.0f;
}

void mtxLoadTranslate(float* mtx, float xTrans, float yTrans, float zTrans) {
  mtxLoadIdentity(mtx);
  mtx[12] = xTrans;
  mtx[13] = yTrans;
  mtx[14] = zTrans;
}

void mtxLoadScale(float* mtx, float xScale, float yScale, float zScale) {
  mtxLoadIdentity(mtx);
  mtx[0] = xScale;
  mtx[5] = yScale;
  mtx[10] = zScale;
}

void mtxLoadRotateX(float* mtx, float rad) { loadPlaneRotation(mtx, 1, 2, rad); }

// The plane taken as (x, z) rather than (z, x): that is what gives Y its unusual sense.
void mtxLoadRotateY(float* mtx, float rad) { loadPlaneRotation(mtx, 0, 2, rad); }

void mtxLoadRotateZ(float* mtx, float rad) { loadPlaneRotation(mtx, 0, 1, rad); }

void mtxLoadRotate(float* mtx, float deg, float xAxis, float yAxis, float zAxis) {
  float rot[9];
  loadAxisAngleRotation3x3(rot, deg, xAxis, yAxis, zAxis);
  mtxLoadIdentity(mtx);
  for (int col = 0; col < 3; ++col) {
    for (int r = 0; r < 3; ++r) mtx[4 * col + r] = rot[3 * col + r];
  }
}

void mtxMultiply(float* ret, const float* lhs, const float* rhs) {
  for (int col = 0; col < 4; ++col) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += lhs[4 * k + r] * rhs[4 * col + k];
      ret[4 * col + r] = sum;
    }
  }
}

void mtxTranslateApply(float* mtx, float xTrans, float yTrans, float zTrans) {
  for (int r = 0; r < 3; ++r) {
    mtx[12 + r] += xTrans * mtx[r] + yTrans * mtx[4 + r] + zTrans * mtx[8 + r];
  }
}

void mtxScaleApply(float* mtx, float xScale, float yScale, float zScale) {
  const float scale[3] = {xScale, yScale, zScale};
  for (int col = 0; col < 3; ++col) {
    for (int r = 0; r < 4; ++r) mtx[4 * col + r] *= scale[col];
  }
}

void mtxRotateXApply(float* mtx, float deg) { rotateColumns(mtx, 1, 2, sinCosOfAxisApplyDegrees(deg)); }

void mtxRotateYApply(float* mtx, float deg) { rotateColumns(mtx, 0, 2, sinCosOfAxisApplyDegrees(deg)); }

void mtxRotateZApply(float* mtx, float deg) { rotateColumns(mtx, 0, 1, sinCosOfAxisApplyDegrees(deg)); }

void mtxRotateApply(float* mtx, float deg, float xAxis, float yAxis, float zAxis) {
  if (yAxis == 0.0f && zAxis == 0.0f) {
    mtxRotateXApply(mtx, deg);
    return;
  }
  if (xAxis == 0.0f && zAxis == 0.0f) {
    mtxRotateYApply(mtx, deg);
    return;
  }
  if (xAxis == 0.0f && yAxis == 0.0f) {
    mtxRotateZApply(mtx, deg);
    return;
  }
  float rot[9];
  loadAxisAngleRotation3x3(rot, deg, xAxis, yAxis, zAxis);
  for (int r = 0; r < 4; ++r) {
    const float row[3] = {mtx[r], mtx[4 + r], mtx[8 + r]};
    for (int col = 0; col < 3; ++col) {
      mtx[4 * col + r] = row[0] * rot[3 * col] + row[1] * rot[3 * col + 1] + row[2] * rot[3 * col + 2];
    }
  }
}

void mtxTranslateMatrix(float* mtx, float xTrans, float yTrans, float zTrans) {
  for (int col = 0; col < 4; ++col) {
    const float w = mtx[4 * col + 3];
    mtx[4 * col + 0] += xTrans * w;
    mtx[4 * col + 1] += yTrans * w;
    mtx[4 * col + 2] += zTrans * w;
  }
}

void mtxScaleMatrix(float* mtx, float xScale, float yScale, float zScale) {
  for (int col = 0; col < 4; ++col) {
    mtx[4 * col + 0] *= xScale;
    mtx[4 * col + 1] *= yScale;
    mtx[4 * col + 2] *= zScale;
  }
}

void mtxRotateXMatrix(float* mtx, float rad) { rotateRows(mtx, 1, 2, sinCosOf(rad)); }

void mtxRotateYMatrix(float* mtx, float rad) { rotateRows(mtx, 0, 2, sinCosOf(rad)); }

void mtxRotateZMatrix(float* mtx, float rad) { rotateRows(mtx, 0, 1, sinCosOf(rad)); }

void mtxRotateMatrix(float* mtx, float deg, float xAxis, float yAxis, float zAxis) {
  float rot[16];
  float product[16];
  mtxLoadRotate(rot, deg, xAxis, yAxis, zAxis);
  mtxMultiply(product, rot, mtx);
  std::memcpy(mtx, product, sizeof product);
}

void mtxTranspose(float* mtx, const float* src) {
  float result[16];
  for (int col = 0; col < 4; ++col) {
    for (int r = 0; r < 4; ++r) result[4 * col + r] = src[4 * r + col];
  }
  std::memcpy(mtx, result, sizeof result);
}

void mtxInvert(float* mtx, const float* src) {
  // Gauss-Jordan on a copy, with the same row operations carried out on the identity.
  float work[16];
  float inverse[16];
  std::memcpy(work, src, sizeof work);
  mtxLoadIdentity(inverse);

  for (int col = 0; col < 4; ++col) {
    // Partial pivoting; strictly larger replaces, so of equal candidates the upper row wins.
    int pivotRow = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(work[4 * col + r]) > std::fabs(work[4 * col + pivotRow])) pivotRow = r;
    }
    if (work[4 * col + pivotRow] == 0.0f) {
      mtxLoadIdentity(mtx);
      return;
    }
    if (pivotRow != col) {
      swapRows(work, pivotRow, col);
      swapRows(inverse, pivotRow, col);
    }

    const float pivot = work[4 * col + col];
    for (int c = 0; c < 4; ++c) {
      work[4 * c + col] /= pivot;
      inverse[4 * c + col] /= pivot;
    }

    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const float factor = work[4 * col + r];
      for (int c = 0; c < 4; ++c) {
        work[4 * c + r] -= factor * work[4 * c + col];
        inverse[4 * c + r] -= factor * inverse[4 * c + col];
      }
    }
  }
  std::memcpy(mtx, inverse, sizeof inverse);
}

void mtxModifyObliqueProjection(float* mtx, const float* src, const float* plane) {
  if (mtx != src) std::memcpy(mtx, src, 16 * sizeof(float));

  // The eye-space corner of the frustum opposite the clip plane. Scaling the plane so that this corner
  // stays on the far plane keeps the clipped frustum as tight as the new near plane allows, which is
  // what keeps depth precision usable.
  const float q[4] = {
      (sgn(plane[0]) + src[8]) / src[0],
      (sgn(plane[1]) + src[9]) / src[5],
      -1.0f,
      (1.0f + src[10]) / src[14],
  };
  const float m = 2.0f / vec4DotProduct(plane, q);

  mtx[2] = plane[0] * m;
  mtx[6] = plane[1] * m;
  mtx[10] = plane[2] * m;
  mtx[14] = plane[3] * m;
}

float sgn(float value) {
  if (value < 0.0f) return -1.0f;
  if (value > 0.0f) return 1.0f;
  return 0.0f;
}

void mtx3x3LoadIdentity(float* mtx) { std::memcpy(mtx, kIdentity3x3, sizeof kIdentity3x3); }

void mtx3x3FromTopLeftOf4x4(float* mtx, const float* src) {
  for (int col = 0; col < 3; ++col) {
    for (int r = 0; r < 3; ++r) mtx[3 * col + r] = src[4 * col + r];
  }
}

void mtx3x3Transpose(float* mtx, const float* src) {
  float result[9];
  for (int col = 0; col < 3; ++col) {
    for (int r = 0; r < 3; ++r) result[3 * col + r] = src[3 * r + col];
  }
  std::memcpy(mtx, result, sizeof result);
}

void mtx3x3Invert(float* mtx, const float* src) {
  // Element (r, c) of the source, read row-wise for the cofactor formulas.
  const float a00 = src[0], a01 = src[3], a02 = src[6];
  const float a10 = src[1], a11 = src[4], a12 = src[7];
  const float a20 = src[2], a21 = src[5], a22 = src[8];

  const float c00 = a11 * a22 - a12 * a21;
  const float c01 = a12 * a20 - a10 * a22;
  const float c02 = a10 * a21 - a11 * a20;
  const float det = a00 * c00 + a01 * c01 + a02 * c02;

  // Nearly singular matrices would blow up into huge entries; the identity is the harmless answer.
  if (std::fabs(det) < 0.0005) {
    mtx3x3LoadIdentity(mtx);
    return;
  }

  const float c10 = a02 * a21 - a01 * a22;
  const float c11 = a00 * a22 - a02 * a20;
  const float c12 = a01 * a20 - a00 * a21;
  const float c20 = a01 * a12 - a02 * a11;
  const float c21 = a02 * a10 - a00 * a12;
  const float c22 = a00 * a11 - a01 * a10;

  // The inverse is the transposed cofactor matrix over the determinant: inverse (r, c) = cofactor
  // (c, r) / det, stored column-major.
  const float result[9] = {
      c00 / det, c01 / det, c02 / det,
      c10 / det, c11 / det, c12 / det,
      c20 / det, c21 / det, c22 / det,
  };
  std::memcpy(mtx, result, sizeof result);
}

void mtx3x3Multiply(float* mtx, const float* lhs, const float* rhs) {
  for (int col = 0; col < 3; ++col) {
    for (int r = 0; r < 3; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += lhs[3 * k + r] * rhs[3 * col + k];
      mtx[3 * col + r] = sum;
    }
  }
}
