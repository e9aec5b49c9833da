#pragma once
// Single-precision 4x4 and 3x3 matrices for the GL scene set-up, held in plain float arrays in
// column-major order (element at row r, column c is at 4c + r, or 3c + r), so that a matrix goes to GL
// as it is, untransposed. Every operation writes into the caller's array, given first; nothing
// allocates.
//
// Families:
//   mtxLoad...      overwrite the whole destination with the transform.
//   mtx...Apply     M <- M x T: the transform acts on the model's points before M does.
//   mtx...Matrix    M <- T x M: the transform acts after M.
//
// Angles are degrees for the perspective field of view and for every operation that takes an angle
// in degrees below (the Apply family, mtxLoadRotate, mtxRotateMatrix); radians for mtxLoadRotateX/Y/Z
// and mtxRotateX/Y/ZMatrix.
//
// Rotation senses for a column vector (x, y, z), c and s the cosine and sine of the angle:
//   X: y' = c.y - s.z, z' = s.y + c.z
//   Y: x' = c.x - s.z, z' = s.x + c.z   (opposite to the usual right-handed sense about Y; kept for
//                                        every Y operation, as existing scenes depend on it)
//   Z: x' = c.x - s.y, y' = s.x + c.y
// A rotation about an arbitrary axis is the usual right-handed one about that axis.

void mtxLoadIdentity(float* mtx);

// GL-style perspective projection; fov is the vertical field of view in degrees, aspect is width over
// height. Entry 15 is 0.
void mtxLoadPerspective(float* mtx, float fov, float aspect, float nearZ, float farZ);
void mtxLoadOrthographic(float* mtx, float left, float right, float bottom, float top, float nearZ,
                         float farZ);

void mtxLoadTranslate(float* mtx, float xTrans, float yTrans, float zTrans);
void mtxLoadScale(float* mtx, float xScale, float yScale, float zScale);
void mtxLoadRotateX(float* mtx, float rad);
void mtxLoadRotateY(float* mtx, float rad);
void mtxLoadRotateZ(float* mtx, float rad);
// The axis need not be of unit length; a zero axis has no direction and gives NaNs.
void mtxLoadRotate(float* mtx, float deg, float xAxis, float yAxis, float zAxis);

// ret <- lhs x rhs. ret is written while the operands are still read: it must be neither of them.
void mtxMultiply(float* ret, const float* lhs, const float* rhs);

// Adds only to entries 12 to 14, so it is M x T for an affine M.
void mtxTranslateApply(float* mtx, float xTrans, float yTrans, float zTrans);
void mtxScaleApply(float* mtx, float xScale, float yScale, float zScale);
void mtxRotateXApply(float* mtx, float deg);
void mtxRotateYApply(float* mtx, float deg);
void mtxRotateZApply(float* mtx, float deg);
// An axis with y and z both 0 rotates about +X whatever x is (also for (-1, 0, 0) and (0, 0, 0));
// likewise a pure y or pure z axis rotates about +Y or +Z with the senses above.
void mtxRotateApply(float* mtx, float deg, float xAxis, float yAxis, float zAxis);

void mtxTranslateMatrix(float* mtx, float xTrans, float yTrans, float zTrans);
void mtxScaleMatrix(float* mtx, float xScale, float yScale, float zScale);
void mtxRotateXMatrix(float* mtx, float rad);
void mtxRotateYMatrix(float* mtx, float rad);
void mtxRotateZMatrix(float* mtx, float rad);
void mtxRotateMatrix(float* mtx, float deg, float xAxis, float yAxis, float zAxis);

// mtx may be src.
void mtxTranspose(float* mtx, const float* src);
// mtx may be src. A singular matrix (a pivot of exactly zero) gives the identity.
void mtxInvert(float* mtx, const float* src);

// src with its near clipping plane replaced by `plane` (a, b, c, d of ax + by + cz + d = 0 in eye
// space), for clipping reflections and portals at an arbitrary plane.
void mtxModifyObliqueProjection(float* mtx, const float* src, const float* plane);

// -1, +1, or 0 for zero and NaN.
float sgn(float value);

void mtx3x3LoadIdentity(float* mtx);
void mtx3x3FromTopLeftOf4x4(float* mtx, const float* src);
// mtx may be src.
void mtx3x3Transpose(float* mtx, const float* src);
// mtx may be src. A determinant below 0.0005 in absolute value counts as singular and gives the
// identity.
void mtx3x3Invert(float* mtx, const float* src);
// mtx must be neither operand.
void mtx3x3Multiply(float* mtx, const float* lhs, const float* rhs);
