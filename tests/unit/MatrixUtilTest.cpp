/*
 * Tests the column-major 4x4 and 3x3 matrix helpers and the vector helpers against results worked
 * out by hand. Entry (r, c) of a matrix is at 4c + r. Points are transformed by a local function
 * and compared with a local identity, so a layout fault in the library cannot cancel out. Outputs
 * that a function must fully write are first filled with NaN, so any entry it skips shows. Most
 * functions are also run with the destination aliasing a source.
 */
#include "highlight/gl/MatrixUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "highlight/gl/VectorUtil.h"

namespace {

using Mat4 = std::array<float, 16>;
using Mat3 = std::array<float, 9>;
using Vec3 = std::array<float, 3>;

// Passed to the functions that take radians: the Load and Matrix forms of the X, Y and Z
// rotations. The Apply forms and the general-axis forms take degrees.
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// Written out here rather than through the library, so that a layout fault there cannot hide.
Mat4 identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// M x (x, y, z, 1) with element (r, c) at 4c + r, divided by w.
Vec3 transformPoint(const Mat4& m, Vec3 p) {
  float out[4];
  // Row r of M times (x, y, z, 1): column c supplies m[4c + r], and column 3 (entries 12 to 15) is
  // added as the translation and w.
  for (int r = 0; r < 4; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// A matrix with no special structure: every entry differs, no zero, and a non-trivial last row, so
// that operations which forget a row or column, or mix up rows and columns, show.
const Mat4 kGeneral = {2, -1, 0.5f, 0.25f, 3, 1.5f, -2, 0.125f, -1, 4, 2.5f, -0.5f, 7, -3, 5, 1.75f};

void expectMatricesNear(const float* actual, const float* expected, int count, float tolerance,
                        const std::string& what) {
  for (int i = 0; i < count; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ": entry " << i;
  }
}

void expectPointNear(Vec3 actual, Vec3 expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ": component " << i;
  }
}

TEST(MatrixUtilProjection, PerspectiveEntries) {
  struct Case {
    const char* name;
    float fov, aspect, nearZ, farZ;
    Mat4 expected;
  };
  // Entry 10 is -(far + near) / (far - near) and entry 14 is -2 far near / (far - near). For near
  // 1 and far 101: -102 / 100 = -1.02 and -202 / 100 = -2.02. At 60 degrees, cot 30° = 1.7320508,
  // which divided by aspect 2 gives 0.8660254.
  const Case cases[] = {
      {"90 degrees, square, the effect views' planes", 90, 1, 5, 10000,
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.0010005f, -1, 0, 0, -10.005003f, 0}},
      {"60 degrees, twice as wide as high: x is divided by the aspect", 60, 2, 1, 101,
       {0.8660254f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.02f, -1, 0, 0, -2.02f, 0}},
  };
  for (const auto& c : cases) {
    Mat4 m;
    // NaN in every entry makes any entry the function fails to write fail the comparison.
    m.fill(std::numeric_limits<float>::quiet_NaN());
    mtxLoadPerspective(m.data(), c.fov, c.aspect, c.nearZ, c.farZ);
    expectMatricesNear(m.data(), c.expected.data(), 16, 1e-6f, c.name);
  }
  Mat4 m;
  mtxLoadPerspective(m.data(), 90, 1, 5, 10000);
  // cot 45° is exactly 1, so entry 0 is compared with float equality rather than a tolerance.
  EXPECT_FLOAT_EQ(m[0], 1.0f) << "a 90 degree field of view should scale by exactly 1";
  EXPECT_EQ(m[15], 0.0f) << "entry 15 of a perspective projection is 0";
}

TEST(MatrixUtilProjection, OrthographicMapsTheBoxOntoTheUnitCube) {
  Mat4 m;
  // The box is x 0 to 200, y 0 to 100, and near and far distances 1 and 3.
  mtxLoadOrthographic(m.data(), 0, 200, 0, 100, 1, 3);
  // Eye space looks down -z, so the near plane is at z = -1 and the far plane at z = -3.
  expectPointNear(transformPoint(m, {0, 0, -1}), {-1, -1, -1}, 1e-6f, "near bottom left corner");
  expectPointNear(transformPoint(m, {200, 100, -3}), {1, 1, 1}, 1e-6f, "far top right corner");
  expectPointNear(transformPoint(m, {100, 50, -2}), {0, 0, 0}, 1e-6f, "centre of the box");
}

TEST(MatrixUtilTransforms, TranslateThenRotateXMinus180FlipsYAndZ) {
  // The effect views' model-view: the model's y axis must point down on the screen.
  const float tx = 10, ty = 20, tz = -30;
  Mat4 m;
  mtxLoadTranslate(m.data(), tx, ty, tz);
  // Apply multiplies on the right, so each point is first rotated (y and z negated) and then
  // translated.
  mtxRotateXApply(m.data(), -180);
  const Vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-4, 5, -6}};
  for (const auto& p : points) {
    // The sine of a float pi is not quite 0, hence the tolerance.
    expectPointNear(transformPoint(m, p), {p[0] + tx, -p[1] + ty, -p[2] + tz}, 1e-5f,
                    "expected (x + tx, -y + ty, -z + tz)");
  }
}

TEST(MatrixUtilTransforms, RotationSensesOnUnitVectors) {
  struct Case {
    const char* name;
    std::function<void(float*)> build;
    Vec3 in;
    Vec3 expected;
  };
  // The Apply and Matrix forms change an existing matrix, so they start from the identity. The
  // Load forms overwrite every entry, so they keep the NaN fill.
  const auto fromIdentity = [](auto op) {
    return [op](float* m) {
      const Mat4 id = identity4();
      std::copy(id.begin(), id.end(), m);
      op(m);
    };
  };
  // Each case builds a matrix and checks where it sends a single unit vector, which shows the
  // direction of rotation as well as the axis.
  const Case cases[] = {
      // X: y towards z.
      {"load X", [](float* m) { mtxLoadRotateX(m, kHalfPi); }, {0, 1, 0}, {0, 0, 1}},
      {"apply X", fromIdentity([](float* m) { mtxRotateXApply(m, 90); }), {0, 1, 0}, {0, 0, 1}},
      {"left-multiply X", fromIdentity([](float* m) { mtxRotateXMatrix(m, kHalfPi); }), {0, 1, 0}, {0, 0, 1}},
      {"axis apply +X", fromIdentity([](float* m) { mtxRotateApply(m, 90, 1, 0, 0); }), {0, 1, 0}, {0, 0, 1}},
      {"axis apply -X still rotates about +X",
       fromIdentity([](float* m) { mtxRotateApply(m, 90, -1, 0, 0); }), {0, 1, 0}, {0, 0, 1}},
      {"axis apply with a zero axis rotates about +X",
       fromIdentity([](float* m) { mtxRotateApply(m, 90, 0, 0, 0); }), {0, 1, 0}, {0, 0, 1}},
      // Y: x towards z, the opposite of the usual right-handed sense.
      {"load Y", [](float* m) { mtxLoadRotateY(m, kHalfPi); }, {1, 0, 0}, {0, 0, 1}},
      {"apply Y", fromIdentity([](float* m) { mtxRotateYApply(m, 90); }), {1, 0, 0}, {0, 0, 1}},
      {"left-multiply Y", fromIdentity([](float* m) { mtxRotateYMatrix(m, kHalfPi); }), {1, 0, 0}, {0, 0, 1}},
      {"axis apply +Y", fromIdentity([](float* m) { mtxRotateApply(m, 90, 0, 3, 0); }), {1, 0, 0}, {0, 0, 1}},
      {"load Y, z goes to -x", [](float* m) { mtxLoadRotateY(m, kHalfPi); }, {0, 0, 1}, {-1, 0, 0}},
      // Z: x towards y.
      {"load Z", [](float* m) { mtxLoadRotateZ(m, kHalfPi); }, {1, 0, 0}, {0, 1, 0}},
      {"apply Z", fromIdentity([](float* m) { mtxRotateZApply(m, 90); }), {1, 0, 0}, {0, 1, 0}},
      {"left-multiply Z", fromIdentity([](float* m) { mtxRotateZMatrix(m, kHalfPi); }), {1, 0, 0}, {0, 1, 0}},
      {"axis apply +Z", fromIdentity([](float* m) { mtxRotateApply(m, 90, 0, 0, 2); }), {1, 0, 0}, {0, 1, 0}},
      // A general axis is the right-handed rotation: 120 degrees about (1, 1, 1) cycles x -> y -> z.
      {"load about (0, 0, 1)", [](float* m) { mtxLoadRotate(m, 90, 0, 0, 1); }, {1, 0, 0}, {0, 1, 0}},
      {"load about (1, 1, 1)", [](float* m) { mtxLoadRotate(m, 120, 1, 1, 1); }, {1, 0, 0}, {0, 1, 0}},
      {"load about an unnormalised (2, 2, 2)", [](float* m) { mtxLoadRotate(m, 120, 2, 2, 2); }, {0, 1, 0},
       {0, 0, 1}},
      {"axis apply about (1, 1, 1)", fromIdentity([](float* m) { mtxRotateApply(m, 120, 1, 1, 1); }),
       {1, 0, 0}, {0, 1, 0}},
      {"left-multiply about (1, 1, 1)", fromIdentity([](float* m) { mtxRotateMatrix(m, 120, 1, 1, 1); }),
       {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    Mat4 m;
    m.fill(std::numeric_limits<float>::quiet_NaN());
    c.build(m.data());
    expectPointNear(transformPoint(m, c.in), c.expected, 1e-6f, c.name);
  }
}

TEST(MatrixUtilTransforms, ApplyMultipliesOnTheRightAndMatrixOnTheLeft) {
  // Each in-place operation on kGeneral must equal the product with the loaded transform, on the
  // side its family name promises.
  struct Case {
    const char* name;
    std::function<void(float*)> inPlace;
    std::function<void(float*)> load;
    // True when the in-place operation must equal M x T, false when it must equal T x M.
    bool onTheRight;
    // Translate apply moves entries 12 to 14 only, which equals M x T except in entry 15 when M is not
    // affine; that entry is checked on its own below.
    int comparedEntries = 16;
  };
  const float deg = 30;
  const float rad = deg * std::numbers::pi_v<float> / 180;
  const Case cases[] = {
      {"translate apply", [](float* m) { mtxTranslateApply(m, 2, -3, 4); },
       [](float* t) { mtxLoadTranslate(t, 2, -3, 4); }, true, 15},
      {"scale apply", [](float* m) { mtxScaleApply(m, 2, -3, 4); },
       [](float* t) { mtxLoadScale(t, 2, -3, 4); }, true},
      {"rotate X apply", [&](float* m) { mtxRotateXApply(m, deg); },
       [&](float* t) { mtxLoadRotateX(t, rad); }, true},
      {"rotate Y apply", [&](float* m) { mtxRotateYApply(m, deg); },
       [&](float* t) { mtxLoadRotateY(t, rad); }, true},
      {"rotate Z apply", [&](float* m) { mtxRotateZApply(m, deg); },
       [&](float* t) { mtxLoadRotateZ(t, rad); }, true},
      {"rotate apply, general axis", [&](float* m) { mtxRotateApply(m, deg, 1, 2, 3); },
       [&](float* t) { mtxLoadRotate(t, deg, 1, 2, 3); }, true},
      {"translate matrix", [](float* m) { mtxTranslateMatrix(m, 2, -3, 4); },
       [](float* t) { mtxLoadTranslate(t, 2, -3, 4); }, false},
      {"scale matrix", [](float* m) { mtxScaleMatrix(m, 2, -3, 4); },
       [](float* t) { mtxLoadScale(t, 2, -3, 4); }, false},
      {"rotate X matrix", [&](float* m) { mtxRotateXMatrix(m, rad); },
       [&](float* t) { mtxLoadRotateX(t, rad); }, false},
      {"rotate Y matrix", [&](float* m) { mtxRotateYMatrix(m, rad); },
       [&](float* t) { mtxLoadRotateY(t, rad); }, false},
      {"rotate Z matrix", [&](float* m) { mtxRotateZMatrix(m, rad); },
       [&](float* t) { mtxLoadRotateZ(t, rad); }, false},
      {"rotate matrix, general axis", [&](float* m) { mtxRotateMatrix(m, deg, 1, 2, 3); },
       [&](float* t) { mtxLoadRotate(t, deg, 1, 2, 3); }, false},
  };
  for (const auto& c : cases) {
    // kGeneral has no special structure, so a product taken on the wrong side, or with a lost row
    // or column, gives different entries.
    Mat4 actual = kGeneral;
    c.inPlace(actual.data());
    Mat4 transform;
    c.load(transform.data());
    Mat4 expected;
    if (c.onTheRight) {
      // mtxMultiply(out, a, b) computes a x b, in which b acts on a point first (see
      // LeftOperandActsLast).
      mtxMultiply(expected.data(), kGeneral.data(), transform.data());
    } else {
      mtxMultiply(expected.data(), transform.data(), kGeneral.data());
    }
    // Entries of kGeneral up to 7 compound rounding over four products, hence 1e-4 rather than
    // 1e-6.
    expectMatricesNear(actual.data(), expected.data(), c.comparedEntries, 1e-4f,
                       std::string(c.name) + (c.onTheRight ? ": expected M x T" : ": expected T x M"));
  }
}

TEST(MatrixUtilTransforms, TranslateApplyLeavesTheLastRowAlone) {
  // Only entries 12 to 14 move, which is M x T for affine matrices only; a projective last row stays.
  Mat4 m = kGeneral;
  // kGeneral's last row is not (0, 0, 0, 1), so this is the case where the result differs from M x
  // T.
  mtxTranslateApply(m.data(), 2, -3, 4);
  EXPECT_EQ(m[15], kGeneral[15]) << "entry 15 should be untouched";
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(m[i], kGeneral[i]) << "columns 0 to 2 should be untouched, entry " << i;
  }
}

TEST(MatrixUtilTransforms, RotateApplyAboutZAxisEqualsRotateZApply) {
  Mat4 viaAxis = kGeneral;
  Mat4 viaZ = kGeneral;
  mtxRotateApply(viaAxis.data(), 37, 0, 0, 2);
  mtxRotateZApply(viaZ.data(), 37);
  // Tolerance 0: an axis (0, 0, 2) must produce exactly the same floats as the Z-only path.
  expectMatricesNear(viaAxis.data(), viaZ.data(), 16, 0.0f, "an axis (0, 0, 2) should be exactly Z");
}

TEST(MatrixUtilMultiply, LeftOperandActsLast) {
  Mat4 translate, scale, product;
  mtxLoadTranslate(translate.data(), 1, 2, 3);
  mtxLoadScale(scale.data(), 2, 3, 4);
  mtxMultiply(product.data(), translate.data(), scale.data());
  // translate x scale takes (1, 1, 1) to (2, 3, 4) by scaling, then adds (1, 2, 3) to give (3, 5,
  // 7). With the order reversed, (2, 3, 4) is scaled to (4, 9, 16).
  expectPointNear(transformPoint(product, {1, 1, 1}), {3, 5, 7}, 0, "translate x scale: scaled, then moved");
  mtxMultiply(product.data(), scale.data(), translate.data());
  expectPointNear(transformPoint(product, {1, 1, 1}), {4, 9, 16}, 0, "scale x translate: moved, then scaled");
}

TEST(MatrixUtilInvert, ProductWithTheInverseIsTheIdentity) {
  // Entry 0 is zero, so the first column needs a row exchange.
  const Mat4 needsPivoting = {0, 3, -1, 2, 4, 1, 2, -3, -2, 5, 1, 1, 1, -1, 3, 6};
  const Mat4* sources[] = {&kGeneral, &needsPivoting};
  const Mat4 id = identity4();
  // Both products with the inverse are checked. The in-place run shows the inverse may overwrite
  // its source.
  for (const Mat4* source : sources) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "destination is the source" : "separate destination");
      Mat4 inverse;
      if (inPlace) {
        inverse = *source;
        mtxInvert(inverse.data(), inverse.data());
      } else {
        mtxInvert(inverse.data(), source->data());
      }
      Mat4 product;
      mtxMultiply(product.data(), inverse.data(), source->data());
      expectMatricesNear(product.data(), id.data(), 16, 1e-5f, "expected inverse x M = identity");
      mtxMultiply(product.data(), source->data(), inverse.data());
      expectMatricesNear(product.data(), id.data(), 16, 1e-5f, "expected M x inverse = identity");
    }
  }
}

TEST(MatrixUtilInvert, SingularMatricesGiveTheIdentity) {
  struct Case {
    const char* name;
    Mat4 source;
  };
  // The zero row is row 1: entries 1, 5, 9 and 13. The all-zero matrix is value-initialised.
  const Case cases[] = {
      {"zero column", {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3}},
      {"zero row", {1, 0, 3, 4, 2, 0, 7, 8, 5, 0, 7, 9, 9, 0, 2, 3}},
      {"all zeros", {}},
  };
  const Mat4 id = identity4();
  for (const auto& c : cases) {
    for (const bool inPlace : {false, true}) {
      Mat4 result = c.source;
      if (inPlace) {
        mtxInvert(result.data(), result.data());
      } else {
        // The NaN fill shows that a singular input still writes all 16 entries of the identity.
        result.fill(std::numeric_limits<float>::quiet_NaN());
        mtxInvert(result.data(), c.source.data());
      }
      expectMatricesNear(result.data(), id.data(), 16, 0.0f,
                         std::string(c.name) + (inPlace ? " (in place)" : "") + ": expected the identity");
    }
  }
}

TEST(MatrixUtilTranspose, SwapsRowsAndColumnsAlsoInPlace) {
  for (const bool inPlace : {false, true}) {
    Mat4 m4 = kGeneral;
    Mat4 t4;
    float* out4 = inPlace ? m4.data() : t4.data();
    mtxTranspose(out4, m4.data());
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Output entry (r, c), at 4c + r, must be source entry (c, r), at 4r + c.
        EXPECT_EQ(out4[4 * c + r], kGeneral[4 * r + c])
            << (inPlace ? "in place" : "separate") << ": expected (" << r << ", " << c << ") from (" << c
            << ", " << r << ")";
      }
    }

    const Mat3 source3 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Mat3 m3 = source3;
    Mat3 t3;
    float* out3 = inPlace ? m3.data() : t3.data();
    mtx3x3Transpose(out3, m3.data());
    const Mat3 expected3 = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    expectMatricesNear(out3, expected3.data(), 9, 0.0f, inPlace ? "3x3 in place" : "3x3 separate");
  }
}

TEST(MatrixUtilOblique, ReplacesTheThirdRowWithTheScaledClipPlane) {
  // Perspective with entries 0 = 5 = 1, 10 = -1.02, 14 = -2.02. The plane is scaled by 2 / (plane . q),
  // q being the frustum corner picked by the signs of the plane's x and y.
  struct Case {
    const char* name;
    std::array<float, 4> plane;
    std::array<float, 4> expectedThirdRow;
  };
  // Case 1: q = (1, -1, -1, (1 + entry 10) / entry 14 ≈ 0.0099). Then plane . q = 2.9802, and
  // scale 2 / 2.9802 = 0.67110 times (1, -1, -1, -2) gives the row. Case 2: sgn(0) = 0, so y adds
  // nothing to the dot product.
  const Case cases[] = {
      {"positive x, negative y", {1, -1, -1, -2}, {0.67109635f, -0.67109635f, -0.67109635f, -1.3421927f}},
      {"negative x, zero y", {-0.5f, 0, -1, -3}, {-0.68013468f, 0, -1.3602694f, -4.0808081f}},
  };
  Mat4 projection;
  mtxLoadPerspective(projection.data(), 90, 1, 1, 101);
  for (const auto& c : cases) {
    for (const bool inPlace : {false, true}) {
      Mat4 result = projection;
      Mat4 separate;
      float* out = inPlace ? result.data() : separate.data();
      // The source is always `result`; the output is either `result` itself or a separate matrix.
      mtxModifyObliqueProjection(out, result.data(), c.plane.data());
      const std::string what = std::string(c.name) + (inPlace ? " (in place)" : "");
      for (int col = 0; col < 4; ++col) {
        EXPECT_NEAR(out[4 * col + 2], c.expectedThirdRow[col], 1e-5f)
            << what << ": third row, column " << col;
        // Rows 0, 1 and 3 must come through bit for bit.
        for (const int row : {0, 1, 3}) {
          EXPECT_EQ(out[4 * col + row], projection[4 * col + row])
              << what << ": expected row " << row << " to stay, column " << col;
        }
      }
    }
  }
}

TEST(MatrixUtilSgn, SignOfAFloat) {
  struct Case {
    float value;
    float expected;
  };
  // Both signed zeros and NaN give 0; only strictly positive or negative values give ±1.
  const Case cases[] = {{-2.5f, -1}, {0.001f, 1}, {0.0f, 0}, {-0.0f, 0}, {std::nanf(""), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(sgn(c.value), c.expected) << "sign of " << c.value;
  }
}

TEST(Matrix3x3Util, InvertUsesTheDeterminantThreshold) {
  struct Case {
    const char* name;
    Mat3 source;
    Mat3 expected;
  };
  const Mat3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Determinants 0.0001 and 0.001 bracket the threshold. The negative case shows the test is on
  // the magnitude. In the exactly singular case column 1 is twice column 0.
  const Case cases[] = {
      {"determinant 0.0001 counts as singular", {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.01f}, id},
      {"determinant 0.001 is inverted", {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f}, {10, 0, 0, 0, 10, 0, 0, 0, 10}},
      {"negative determinant -0.001 is inverted", {-0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f},
       {-10, 0, 0, 0, 10, 0, 0, 0, 10}},
      {"exactly singular", {1, 2, 3, 2, 4, 6, 0, 1, 5}, id},
  };
  for (const auto& c : cases) {
    for (const bool inPlace : {false, true}) {
      Mat3 result = c.source;
      Mat3 separate;
      float* out = inPlace ? result.data() : separate.data();
      mtx3x3Invert(out, result.data());
      expectMatricesNear(out, c.expected.data(), 9, 1e-4f,
                         std::string(c.name) + (inPlace ? " (in place)" : ""));
    }
  }
}

TEST(Matrix3x3Util, InverseOfAGeneralMatrixUndoesIt) {
  const Mat3 m = {2, -1, 0.5f, 3, 1.5f, -2, -1, 4, 2.5f};
  Mat3 inverse, product;
  mtx3x3Invert(inverse.data(), m.data());
  mtx3x3Multiply(product.data(), inverse.data(), m.data());
  const Mat3 id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expectMatricesNear(product.data(), id.data(), 9, 1e-5f, "expected inverse x M = identity");
}

TEST(Matrix3x3Util, MultiplyAndTopLeftBlock) {
  // Column-major: lhs is the shear [[1, 2, 0], [0, 1, 0], [0, 0, 1]], rhs is diag(2, 3, 4).
  const Mat3 lhs = {1, 0, 0, 2, 1, 0, 0, 0, 1};
  const Mat3 rhs = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  Mat3 product;
  mtx3x3Multiply(product.data(), lhs.data(), rhs.data());
  // lhs x rhs scales lhs's columns by 2, 3 and 4, so column 1 (2, 1, 0) becomes (6, 3, 0). rhs x
  // lhs would give (4, 3, 0).
  const Mat3 expected = {2, 0, 0, 6, 3, 0, 0, 0, 4};
  expectMatricesNear(product.data(), expected.data(), 9, 0.0f, "expected lhs x rhs, not rhs x lhs");

  Mat4 source;
  for (int i = 0; i < 16; ++i) source[i] = static_cast<float>(i);
  Mat3 block;
  // The block takes rows 0 to 2 of columns 0 to 2, skipping entries 3, 7 and 11 of row 3.
  mtx3x3FromTopLeftOf4x4(block.data(), source.data());
  const Mat3 expectedBlock = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  expectMatricesNear(block.data(), expectedBlock.data(), 9, 0.0f, "expected entries 0-2, 4-6, 8-10");
}

TEST(VectorUtil, ComponentOperationsTouchOnlyTheirComponents) {
  struct Case {
    const char* name;
    void (*op)(float*, const float*, const float*);
    int size;
    std::array<float, 4> expected;
  };
  const float a[4] = {8, 6, 4, 2};
  const float b[4] = {2, 3, 4, 1};
  const Case cases[] = {
      {"vec3Add", vec3Add, 3, {10, 9, 8}},       {"vec3Subtract", vec3Subtract, 3, {6, 3, 0}},
      {"vec3Multiply", vec3Multiply, 3, {16, 18, 16}}, {"vec3Divide", vec3Divide, 3, {4, 2, 1}},
      {"vec4Add", vec4Add, 4, {10, 9, 8, 3}},    {"vec4Subtract", vec4Subtract, 4, {6, 3, 0, 1}},
      {"vec4Multiply", vec4Multiply, 4, {16, 18, 16, 2}}, {"vec4Divide", vec4Divide, 4, {4, 2, 1, 2}},
  };
  constexpr float kSentinel = -999;
  for (const auto& c : cases) {
    // Five slots, all set to a sentinel, so any write at or past index `size` shows.
    float out[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    c.op(out, a, b);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name << ": component " << i;
    for (int i = c.size; i < 5; ++i) {
      EXPECT_EQ(out[i], kSentinel) << c.name << " should not write past its size, index " << i;
    }
  }
}

TEST(VectorUtil, ProductsLengthsAndNormalisation) {
  const float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  float cross[3];
  vec3CrossProduct(cross, x, y);
  EXPECT_EQ(cross[0], 0.0f);
  EXPECT_EQ(cross[1], 0.0f);
  EXPECT_EQ(cross[2], 1.0f) << "expected x cross y = +z (right-handed)";

  float aliased[3] = {1, 2, 3};
  const float other[3] = {4, 5, 6};
  // (1, 2, 3) x (4, 5, 6) = (2·6 − 3·5, 3·4 − 1·6, 1·5 − 2·4) = (−3, 6, −3). This holds only if
  // every input component is read before any output is written.
  vec3CrossProduct(aliased, aliased, other);
  EXPECT_EQ(aliased[0], -3.0f) << "the destination may be the left operand";
  EXPECT_EQ(aliased[1], 6.0f) << "the destination may be the left operand";
  EXPECT_EQ(aliased[2], -3.0f) << "the destination may be the left operand";

  const float p[4] = {1, 2, 3, 4};
  const float q[4] = {5, 6, 7, 8};
  // 5 + 12 + 21 = 38 over three components; adding 4 · 8 = 32 gives 70 over four.
  EXPECT_EQ(vec3DotProduct(p, q), 38.0f);
  EXPECT_EQ(vec4DotProduct(p, q), 70.0f) << "expected the fourth components to count";

  const float v[3] = {2, 3, 6};
  // √(4 + 9 + 36) = 7. The distance uses the difference (2, 3, 6), so it is also 7.
  EXPECT_FLOAT_EQ(vec3Length(v), 7.0f);
  const float from[3] = {1, 1, 1};
  const float to[3] = {3, 4, 7};
  EXPECT_FLOAT_EQ(vec3Distance(from, to), 7.0f);

  float n[3] = {3, 0, -4};
  // Length 5, so (3, 0, −4) becomes (0.6, 0, −0.8) even though the output aliases the input.
  vec3Normalize(n, n);
  EXPECT_FLOAT_EQ(n[0], 0.6f) << "expected in-place normalisation to divide by the original length";
  EXPECT_FLOAT_EQ(n[1], 0.0f);
  EXPECT_FLOAT_EQ(n[2], -0.8f);
}

}  // namespace
